// Ascending sort of the coordinates.
#pragma once

#include <cstdint>
#include <span>

namespace gapcover {

// Sorts v ascending in signed order.
void sort_coordinates(std::span<std::int32_t> v);

}  // namespace gapcover
