// Ascending sort of coordinates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace gapcover {

// A coordinate's radix key: flipping the sign bit maps signed order onto unsigned order.
inline std::uint32_t radix_key(std::int32_t x) {
  return static_cast<std::uint32_t>(x) ^ 0x80000000u;
}

// Below this many values a comparison sort beats clearing and summing radix histograms.
inline constexpr std::size_t radix_sort_threshold = 512;

// The counts and the list of pending bins that a sort works in: about 70 KiB, too much for a
// small stack, so the caller keeps it (in a mapping of its own, say) and reuses it.
struct sort_workspace {
  // LSD passes over 12, 12 and 8 bits. Values that share their top byte, as those of one
  // bucket of the store do, need only the first two; a pass whose digit every value shares is
  // skipped.
  static constexpr std::array<unsigned, 3> kPassBits = {12, 12, 8};
  static constexpr std::size_t kMaxDigits = std::size_t{1} << 12;
  // Each split by a byte leaves at most 256 bins, each varying only in lower bytes, and the
  // bins are taken last in, first out: so at most 256 wait for each of the four bytes.
  static constexpr std::size_t kMaxPending = 4 * 256;

  // The values of one byte at the split's place: [begin, begin + size) of the table.
  struct bin {
    std::size_t begin;
    std::size_t size;
  };

  // Counts fit in 32 bits: a table holds at most 2^31 - 1 coordinates.
  std::array<std::array<std::uint32_t, kMaxDigits>, kPassBits.size()> digit_counts;
  std::array<std::array<std::uint32_t, 256>, 4> byte_counts;
  std::array<std::size_t, 257> starts;
  std::array<std::size_t, 256> nexts;
  std::array<bin, kMaxPending> pending;
};

// The radix keys [low, high] that a table's values are known to lie within: a bucket's, say.
// The passes of a sort run over the keys less low, so a narrow range takes fewer of them.
struct key_range {
  std::uint32_t low = 0;
  std::uint32_t high = 0xffffffffu;
};

// Sorts v ascending in signed order, in place; the radix key of every value lies in keys.
// scratch, of any size, is room to move values through: a v that fits in it is sorted by LSD
// radix passes through it; a larger one is first split in place by its highest byte that
// varies, and each bin is sorted the same way. Uses no stack beyond a few words, whatever v
// holds.
void sort_coordinates(std::span<std::int32_t> v, std::span<std::int32_t> scratch,
                      sort_workspace& work, key_range keys = {});

}  // namespace gapcover
