#include "sort.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace gapcover {

namespace {

// LSD passes over 12, 12 and 8 bits. Values that share their top byte, as those of one bucket
// of the store do, need only the first two; a pass whose digit every value shares is skipped.
constexpr std::array<unsigned, 3> kPassBits = {12, 12, 8};
constexpr std::size_t kMaxBuckets = std::size_t{1} << 12;

// LSD radix sort of v through scratch, scratch.size() >= v.size(); the result is left in v.
void lsd_sort(std::span<std::int32_t> v, std::span<std::int32_t> scratch) {
  const std::size_t n = v.size();
  // Counts fit in 32 bits: a table holds at most 2^31 - 1 coordinates.
  std::array<std::array<std::uint32_t, kMaxBuckets>, kPassBits.size()> counts{};
  for (const std::int32_t x : v) {
    const std::uint32_t k = radix_key(x);
    ++counts[0][k & 0xfff];
    ++counts[1][(k >> 12) & 0xfff];
    ++counts[2][k >> 24];
  }
  std::int32_t* from = v.data();
  std::int32_t* to = scratch.data();
  unsigned shift = 0;
  for (std::size_t pass = 0; pass < kPassBits.size(); shift += kPassBits[pass++]) {
    auto& count = counts[pass];
    const std::uint32_t mask = (std::uint32_t{1} << kPassBits[pass]) - 1;
    if (count[(radix_key(from[0]) >> shift) & mask] == n) continue;
    std::uint32_t sum = 0;
    for (std::size_t b = 0; b <= mask; ++b) sum += std::exchange(count[b], sum);
    for (std::size_t i = 0; i < n; ++i) {
      const std::int32_t x = from[i];
      to[count[(radix_key(x) >> shift) & mask]++] = x;
    }
    std::swap(from, to);
  }
  if (from != v.data()) std::memcpy(v.data(), from, n * sizeof(std::int32_t));
}

// Splits v in place by its highest byte that varies (American flag sort: each value is
// swapped straight to its part), then sorts each part.
void split_sort(std::span<std::int32_t> v, std::span<std::int32_t> scratch) {
  const std::size_t n = v.size();
  std::array<std::array<std::uint32_t, 256>, 4> count{};
  for (const std::int32_t x : v) {
    const std::uint32_t k = radix_key(x);
    ++count[0][k & 0xff];
    ++count[1][(k >> 8) & 0xff];
    ++count[2][(k >> 16) & 0xff];
    ++count[3][k >> 24];
  }
  unsigned byte = 4;
  while (byte > 0 && count[byte - 1][(radix_key(v[0]) >> (8 * (byte - 1))) & 0xff] == n) --byte;
  if (byte == 0) return;  // all values are equal
  const unsigned shift = 8 * (byte - 1);
  const auto part = [shift](std::int32_t x) { return (radix_key(x) >> shift) & 0xff; };

  std::array<std::size_t, 257> start;
  start[0] = 0;
  for (std::size_t b = 0; b < 256; ++b) start[b + 1] = start[b] + count[byte - 1][b];
  std::array<std::size_t, 256> next;
  std::copy_n(start.begin(), 256, next.begin());
  for (std::size_t b = 0; b < 256; ++b) {
    while (next[b] < start[b + 1]) {
      std::int32_t x = v[next[b]];
      for (std::size_t p = part(x); p != b; p = part(x)) std::swap(x, v[next[p]++]);
      v[next[b]++] = x;
    }
  }
  for (std::size_t b = 0; b < 256; ++b) {
    sort_coordinates(v.subspan(start[b], start[b + 1] - start[b]), scratch);
  }
}

}  // namespace

void sort_coordinates(std::span<std::int32_t> v, std::span<std::int32_t> scratch) {
#ifndef GAPCOVER_NO_FAST_PATHS
  if (v.size() >= radix_sort_threshold) {
    if (v.size() <= scratch.size()) {
      lsd_sort(v, scratch);
    } else {
      split_sort(v, scratch);
    }
    return;
  }
#else
  (void)scratch;
#endif
  std::sort(v.begin(), v.end());
}

}  // namespace gapcover
