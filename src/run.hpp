// One whole run: read the count and the coordinates, sort them, write the three lines.
#pragma once

#include <cstddef>

#include "io.hpp"

namespace gapcover {

struct run_result {
  int status;          // the exit status: 0, or 1 after a refused count or an I/O error
  std::size_t unread;  // bytes taken from the input past the last one the reads consumed
};

// Reads a count and that many coordinates from in; writes the sorted coordinates, the table of
// running totals and the least total to out; warnings and errors go to err, one line each.
run_result run(byte_source in, byte_sink out, byte_sink err);

}  // namespace gapcover
