#include "sort/sort.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "sys/fast_paths.hpp"

namespace gapcover {

namespace {

// The key that the passes take digits of: a value's radix key less the least key of the
// values sorted, in one addition, as flipping the sign bit adds 2^31 modulo 2^32.
struct relative_key {
  std::uint32_t offset;
  explicit relative_key(std::uint32_t low) : offset(0x80000000u - low) {}
  std::uint32_t operator()(std::int32_t x) const { return static_cast<std::uint32_t>(x) + offset; }
};

// LSD radix sort of v through scratch, scratch.size() >= v.size(), over digits of the widths
// Bits from the lowest up of each value's key(x), counted in counts[pass] (1 << Bits entries
// of it used); the result is left in v. A pass whose digit every value shares is skipped.
template <unsigned... Bits, std::size_t Digits, class Key>
void lsd_sort(std::span<std::int32_t> v, std::span<std::int32_t> scratch,
              std::array<std::uint32_t, Digits>* counts, Key key) {
  constexpr std::size_t passes = sizeof...(Bits);
  constexpr std::array<unsigned, passes> bits{Bits...};
  constexpr auto shifts = [&] {
    std::array<unsigned, passes> s{};
    for (std::size_t pass = 1; pass < passes; ++pass) s[pass] = s[pass - 1] + bits[pass - 1];
    return s;
  }();
  const std::size_t n = v.size();
  for (std::size_t pass = 0; pass < passes; ++pass) {
    std::fill_n(counts[pass].begin(), std::size_t{1} << bits[pass], 0u);
  }
  for (const std::int32_t x : v) {
    const std::uint32_t k = key(x);
    [&]<std::size_t... P>(std::index_sequence<P...>) {
      ((++counts[P][(k >> shifts[P]) & ((std::uint32_t{1} << bits[P]) - 1)]), ...);
    }
    (std::make_index_sequence<passes>{});
  }
  std::int32_t* from = v.data();
  std::int32_t* to = scratch.data();
  // Each pass compiled on its own, its digit's shift and mask constants.
  const auto pass_over = [&]<std::size_t P>(std::integral_constant<std::size_t, P>) {
    auto& count = counts[P];
    constexpr unsigned shift = shifts[P];
    constexpr std::uint32_t mask = (std::uint32_t{1} << bits[P]) - 1;
    if (count[(key(from[0]) >> shift) & mask] == n) return;
    std::uint32_t sum = 0;
    for (std::size_t b = 0; b <= mask; ++b) sum += std::exchange(count[b], sum);
    for (std::size_t i = 0; i < n; ++i) {
      const std::int32_t x = from[i];
      to[count[(key(x) >> shift) & mask]++] = x;
    }
    std::swap(from, to);
  };
  [&]<std::size_t... P>(std::index_sequence<P...>) {
    (pass_over(std::integral_constant<std::size_t, P>{}), ...);
  }
  (std::make_index_sequence<passes>{});
  if (from != v.data()) std::memcpy(v.data(), from, n * sizeof(std::int32_t));
}

// Sorts a bin that needs no split, its keys in keys: by comparisons when small, else by LSD
// passes over the keys less keys.low, as few as their range needs. A pass costs about one step
// a value and one a digit (clearing and summing its counts): so for a range of more than 24
// bits four byte passes (5n + 2,000 steps) beat three 12-bit ones (4n + 24,000) below about
// 22,000 values, and for 17 to 24 bits three byte passes (4n + 1,500) beat two 12-bit ones
// (3n + 16,000) below about 14,500; 16 bits or fewer take two byte passes.
constexpr std::size_t kByteRadixBelow = std::size_t{1} << 14;
template <class Key>
void sort_small_by(std::span<std::int32_t> v, std::span<std::int32_t> scratch, sort_workspace& work,
                   unsigned bits, Key key) {
  auto* const bytes = work.byte_counts.data();
  auto* const digits = work.digit_counts.data();
  if (bits <= 16) {
    lsd_sort<8, 8>(v, scratch, bytes, key);
  } else if (bits <= 24) {
    if (v.size() < kByteRadixBelow) {
      lsd_sort<8, 8, 8>(v, scratch, bytes, key);
    } else {
      lsd_sort<12, 12>(v, scratch, digits, key);
    }
  } else if (v.size() < kByteRadixBelow) {
    lsd_sort<8, 8, 8, 8>(v, scratch, bytes, key);
  } else {
    lsd_sort<sort_workspace::kPassBits[0], sort_workspace::kPassBits[1],
             sort_workspace::kPassBits[2]>(v, scratch, digits, key);
  }
}

void sort_small(std::span<std::int32_t> v, std::span<std::int32_t> scratch, sort_workspace& work,
                key_range keys) {
  if (v.size() < radix_sort_threshold) {
    std::sort(v.begin(), v.end());
    return;
  }
  const auto bits = static_cast<unsigned>(std::bit_width(keys.high - keys.low));
  sort_small_by(v, scratch, work, bits, relative_key(keys.low));
}

// Splits v in place by its highest byte that varies (American flag sort: each value is swapped
// straight to its bin) and lists the bins that still need sorting in work.pending from
// `pending` on; returns the new count of pending bins. v.begin() is at offset `at` of the
// whole.
std::size_t split(std::span<std::int32_t> v, std::size_t at, sort_workspace& work,
                  std::size_t pending) {
  const std::size_t n = v.size();
  auto& count = work.byte_counts;
  for (auto& c : count) c.fill(0);
  for (const std::int32_t x : v) {
    const std::uint32_t k = radix_key(x);
    ++count[0][k & 0xff];
    ++count[1][(k >> 8) & 0xff];
    ++count[2][(k >> 16) & 0xff];
    ++count[3][k >> 24];
  }
  unsigned byte = 4;
  while (byte > 0 && count[byte - 1][(radix_key(v[0]) >> (8 * (byte - 1))) & 0xff] == n) --byte;
  if (byte == 0) return pending;  // all values are equal
  const unsigned shift = 8 * (byte - 1);
  const auto bin_of = [shift](std::int32_t x) { return (radix_key(x) >> shift) & 0xff; };

  auto& start = work.starts;
  auto& next = work.nexts;
  start[0] = 0;
  for (std::size_t b = 0; b < 256; ++b) start[b + 1] = start[b] + count[byte - 1][b];
  std::copy_n(start.begin(), 256, next.begin());
  for (std::size_t b = 0; b < 256; ++b) {
    while (next[b] < start[b + 1]) {
      std::int32_t x = v[next[b]];
      for (std::size_t p = bin_of(x); p != b; p = bin_of(x)) std::swap(x, v[next[p]++]);
      v[next[b]++] = x;
    }
  }
  for (std::size_t b = 0; b < 256; ++b) {
    const std::size_t size = start[b + 1] - start[b];
    if (size > 1) work.pending[pending++] = {at + start[b], size};
  }
  return pending;
}

}  // namespace

void sort_coordinates(std::span<std::int32_t> v, std::span<std::int32_t> scratch,
                      sort_workspace& work, key_range keys) {
  if constexpr (!fast_paths) {
    // The baseline that the fast paths are measured against: comparisons only.
    std::sort(v.begin(), v.end());
    return;
  }
  const auto fits = [&](std::size_t size) {
    return size < radix_sort_threshold || size <= scratch.size();
  };
  if (fits(v.size())) {
    sort_small(v, scratch, work, keys);
    return;
  }
  // Too large for the scratch: split by bytes until every bin fits. A bin's values vary only
  // below the byte it was split by, so the list never holds more than kMaxPending bins.
  std::size_t pending = split(v, 0, work, 0);
  while (pending > 0) {
    const sort_workspace::bin p = work.pending[--pending];
    const auto bin = v.subspan(p.begin, p.size);
    if (fits(p.size)) {
      // Its range is not kept: the passes over the bytes its keys share are skipped.
      sort_small(bin, scratch, work, {});
    } else {
      pending = split(bin, p.begin, work, pending);
    }
  }
}

}  // namespace gapcover
