#include "sort.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace gapcover {

namespace detail {

namespace {

// Two ways, by size. A table that fits in the last-level cache with its scratch (32 MiB
// here) is sorted LSD in 3 passes of 11, 11 and 10 bits, with all three histograms counted in
// one pass: the fewest instructions. A larger one is split once by its highest byte that
// varies into 256 buckets (40 K values each at ten million uniform values), and each bucket
// is then sorted on the bits below while it sits in the second-level cache, in passes of at
// most 12 bits; so the large table crosses memory twice, not once a pass. Measured on ten
// million uniform values: 3 passes of 11 bits over the whole table 140 ms, 4 of 8 bits
// 72-110 ms, the split 57-80 ms.
constexpr unsigned kLsdBits = 11;
constexpr unsigned kLsdPasses = 3;
constexpr unsigned kSplitBits = 8;
constexpr std::size_t kSplitBuckets = std::size_t{1} << kSplitBits;
constexpr unsigned kBytes = 4;
constexpr unsigned kMaxPassBits = 12;
constexpr unsigned kMaxLowPasses = 2;  // 24 bits below the top byte, at most
// Buckets below this size are sorted by comparison, which then costs less than histograms.
constexpr std::size_t kSmallBucket = 64;

// Flipping the sign bit maps signed order onto unsigned order.
inline std::uint32_t key(std::int32_t x) {
  return static_cast<std::uint32_t>(x) ^ 0x80000000u;
}

// Sorts src[0, n) on the low `bits` bits of the keys (all higher bits equal), leaving the
// result in dst[0, n); src serves as room. Passes in which every value has the same digit
// are skipped.
void sort_low_bits(std::int32_t* src, std::int32_t* dst, std::size_t n, unsigned bits) {
  if (bits == 0 || n < kSmallBucket) {
    std::sort(src, src + n);
    std::memcpy(dst, src, n * sizeof *dst);
    return;
  }
  const unsigned passes = (bits + kMaxPassBits - 1) / kMaxPassBits;
  const unsigned width = bits / passes;  // bits is a multiple of 8, so this is exact
  const std::uint32_t mask = (std::uint32_t{1} << width) - 1;
  std::array<std::array<std::uint32_t, std::size_t{1} << kMaxPassBits>, kMaxLowPasses> counts;
  for (unsigned pass = 0; pass < passes; ++pass) std::fill_n(counts[pass].begin(), mask + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t k = key(src[i]);
    ++counts[0][k & mask];
    if (passes > 1) ++counts[1][(k >> width) & mask];
  }
  std::int32_t* from = src;
  std::int32_t* to = dst;
  for (unsigned pass = 0; pass < passes; ++pass) {
    auto& count = counts[pass];
    const unsigned shift = pass * width;
    if (count[(key(from[0]) >> shift) & mask] == n) continue;
    std::uint32_t sum = 0;
    for (std::size_t b = 0; b <= mask; ++b) sum += std::exchange(count[b], sum);
    for (std::size_t i = 0; i < n; ++i) {
      const std::int32_t x = from[i];
      to[count[(key(x) >> shift) & mask]++] = x;
    }
    std::swap(from, to);
  }
  if (from != dst) std::memcpy(dst, from, n * sizeof *dst);
}

// LSD sort of v through scratch; returns where the result lies.
std::span<std::int32_t> lsd_sort(std::span<std::int32_t> v, std::span<std::int32_t> scratch) {
  constexpr std::uint32_t mask = (std::uint32_t{1} << kLsdBits) - 1;
  std::array<std::array<std::uint32_t, std::size_t{1} << kLsdBits>, kLsdPasses> counts{};
  for (const std::int32_t x : v) {
    const std::uint32_t k = key(x);
    ++counts[0][k & mask];
    ++counts[1][(k >> kLsdBits) & mask];
    ++counts[2][k >> (2 * kLsdBits)];
  }
  const std::size_t n = v.size();
  std::int32_t* from = v.data();
  std::int32_t* to = scratch.data();
  for (unsigned pass = 0; pass < kLsdPasses; ++pass) {
    auto& count = counts[pass];
    const unsigned shift = pass * kLsdBits;
    if (count[(key(from[0]) >> shift) & mask] == n) continue;
    std::uint32_t sum = 0;
    for (auto& c : count) sum += std::exchange(c, sum);
    for (std::size_t i = 0; i < n; ++i) {
      const std::int32_t x = from[i];
      to[count[(key(x) >> shift) & mask]++] = x;
    }
    std::swap(from, to);
  }
  return {from, n};
}

}  // namespace

std::span<std::int32_t> radix_sort(std::span<std::int32_t> v, std::span<std::int32_t> scratch) {
  const std::size_t n = v.size();
  if (n == 0) return v;
  if (n <= lsd_max_values) return lsd_sort(v, scratch);
  // Histograms of all four bytes, to find the highest one that varies. Counts fit in 32 bits:
  // a table holds at most 2^31 - 1 coordinates.
  std::array<std::array<std::uint32_t, kSplitBuckets>, kBytes> count{};
  for (const std::int32_t x : v) {
    const std::uint32_t k = key(x);
    ++count[0][k & 0xff];
    ++count[1][(k >> 8) & 0xff];
    ++count[2][(k >> 16) & 0xff];
    ++count[3][k >> 24];
  }
  unsigned top = kBytes;
  while (top > 0 && count[top - 1][(key(v[0]) >> (8 * (top - 1))) & 0xff] == n) --top;
  if (top == 0) return v;  // all values are equal
  const unsigned split = top - 1;
  const unsigned shift = 8 * split;

  std::array<std::uint32_t, kSplitBuckets + 1> start;
  std::uint32_t sum = 0;
  for (std::size_t b = 0; b < kSplitBuckets; ++b) {
    start[b] = sum;
    sum += count[split][b];
  }
  start[kSplitBuckets] = sum;
  std::array<std::uint32_t, kSplitBuckets> next;
  std::copy_n(start.begin(), kSplitBuckets, next.begin());
  for (const std::int32_t x : v) scratch[next[(key(x) >> shift) & 0xff]++] = x;
  for (std::size_t b = 0; b < kSplitBuckets; ++b) {
    const std::size_t size = start[b + 1] - start[b];
    sort_low_bits(scratch.data() + start[b], v.data() + start[b], size, shift);
  }
  return v;
}

}  // namespace detail

std::span<std::int32_t> sort_coordinates(std::span<std::int32_t> v,
                                         std::span<std::int32_t> scratch) {
#ifndef GAPCOVER_NO_FAST_PATHS
  if (v.size() >= radix_sort_threshold) return detail::radix_sort(v, scratch);
#else
  (void)scratch;
#endif
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace gapcover
