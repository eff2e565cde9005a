// The gaps of one least cover, for --cover.
#pragma once

#include "sort/sequence.hpp"
#include "text/writer.hpp"

namespace gapcover {

enum class cover_status {
  written,        // the cover was written, or there was nothing to cover
  single,         // one coordinate: no gap can cover it, and nothing was written
  out_of_memory,  // the bit a coordinate could not be had; nothing was written
  write_error,    // a write failed; error holds its errno
};

struct cover_result {
  cover_status status;
  int error;  // for write_error
};

// Writes through w the chosen gaps of one least cover of seq, one a line as "left right\n", in
// ascending order: gaps between neighbours such that every coordinate is an end of one, with
// the least total length. Of several such covers it writes the one with the fewest gaps, and
// of those the leftmost: the one whose list of left ends is first in lexicographic order.
// Uses one bit a coordinate beyond seq.
cover_result write_cover(writer& w, const sequence& seq);

}  // namespace gapcover
