// Ascending sort of the coordinates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace gapcover {

// Below this many values a comparison sort beats clearing and summing the radix histograms.
inline constexpr std::size_t radix_sort_threshold = 512;

// Sorts v ascending in signed order, using scratch (at least v.size() values, unless v is
// shorter than radix_sort_threshold) as room to move values through. Returns where the sorted
// values lie: v itself or the first v.size() values of scratch.
std::span<std::int32_t> sort_coordinates(std::span<std::int32_t> v,
                                         std::span<std::int32_t> scratch);

namespace detail {

// Tables up to this size, which fit in the last-level cache with their scratch (16 MiB of
// 32 here), are sorted LSD over the whole table; larger ones are split by their top byte first.
inline constexpr std::size_t lsd_max_values = std::size_t{1} << 21;

// Radix sort of v through scratch (scratch.size() >= v.size()); returns where the result is.
std::span<std::int32_t> radix_sort(std::span<std::int32_t> v, std::span<std::int32_t> scratch);

}  // namespace detail

}  // namespace gapcover
