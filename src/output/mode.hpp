// What a run writes once it has the sorted coordinates.
#pragma once

namespace gapcover {

enum class output_mode {
  lines,  // the sorted coordinates, the table of running totals and the least total
  cover,  // the gaps of one least cover, one a line
};

}  // namespace gapcover
