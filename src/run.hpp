// One whole run: read the count and the coordinates, sort them, write the three lines.
#pragma once

#include <cstddef>

#include "io.hpp"

namespace gapcover {

// What a run writes once it has the sorted coordinates.
enum class output_mode {
  lines,  // the sorted coordinates, the table of running totals and the least total
  cover,  // the gaps of one least cover, one a line
};

struct run_options {
  output_mode mode = output_mode::lines;
};

struct run_result {
  int status;          // the exit status: 0, or 1 after a refused count or an I/O error
  std::size_t unread;  // bytes taken from the input past the last one the reads consumed
};

// Reads a count and that many coordinates from in; writes to out what options.mode says;
// warnings and errors go to err, one line each.
run_result run(byte_source in, byte_sink out, byte_sink err, run_options options = {});

}  // namespace gapcover
