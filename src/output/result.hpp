// Writing a run's result once its coordinates are sorted: the three lines, or the cover.
#pragma once

#include <cstddef>

#include "output/mode.hpp"
#include "sort/sequence.hpp"
#include "sys/io.hpp"
#include "text/writer.hpp"

namespace gapcover {

// Writes the three result lines for seq through w, one value at a time in order; returns 0,
// or the errno of a failed write.
int write_lines(writer& w, const sequence& seq);

// Writes what mode asks for seq to out through the buffer [buf, buf + cap) and reports to err
// what went wrong. Returns the exit status: 0, or 1 after a write error, a lack of memory or,
// for the cover, a single coordinate.
int write_result(byte_sink out, byte_sink err, output_mode mode, const sequence& seq, char* buf,
                 std::size_t cap);

}  // namespace gapcover
