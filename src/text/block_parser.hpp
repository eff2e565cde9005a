// Reading a block of text that holds whole numbers only, for the threads that parse pieces of
// the input side by side.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gapcover {

// White space that parse_block() needs after the text it is given.
inline constexpr std::size_t block_padding = 16;

struct block_scan {
  std::size_t values;    // numbers read into out, in order
  std::size_t stop;      // offset of the first token that is not clean, or size when all were
  std::size_t last_end;  // offset just past the last number read, or 0 when none was
};

// Reads the clean tokens of text [p, p + size), each into out[0, ...) in order, and stops
// before the first token that is not clean. A clean token is an optional sign and one or more
// digits (any number of leading zeros) spelling a number in the 32-bit range, followed by
// white space or the end of text: what the standard extraction reads as one number, with
// nothing left over. size + block_padding bytes must be readable, the padding white space;
// out must have room for size / 2 + 1 values.
block_scan parse_block(const char* p, std::size_t size, std::int32_t* out);

// The offset just past the k-th token (k >= 1) of text [p, p + size), whose tokens are
// separated by white space; size when it has fewer.
std::size_t end_of_token(const char* p, std::size_t size, std::size_t k);

}  // namespace gapcover
