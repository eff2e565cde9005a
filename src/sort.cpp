#include "sort.hpp"

#include <algorithm>

namespace gapcover {

void sort_coordinates(std::span<std::int32_t> v) {
  std::sort(v.begin(), v.end());
}

}  // namespace gapcover
