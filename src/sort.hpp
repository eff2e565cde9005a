// Ascending sort of coordinates.
#pragma once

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

// Sorts v ascending in signed order, in place. scratch, of any size, is room to move values
// through: a v that fits in it is sorted by LSD radix passes through it; a larger one is first
// split in place by its highest byte that varies, and each part is sorted the same way.
void sort_coordinates(std::span<std::int32_t> v, std::span<std::int32_t> scratch);

}  // namespace gapcover
