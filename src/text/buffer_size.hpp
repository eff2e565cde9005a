// The SIZE of -S / --buffer-size, read as sort(1) reads it.
#pragma once

#include <cstdint>
#include <string_view>

namespace gapcover {

// What a SIZE says: its bytes, or why it says none.
struct buffer_size {
  enum class fault { none, malformed, too_large };
  std::uint64_t bytes = 0;  // with fault::none: at least 1
  fault error = fault::none;

  friend bool operator==(const buffer_size&, const buffer_size&) = default;
};

// Reads a whole number, after optional blanks and a plus sign, with an optional suffix: b for
// bytes, K, M, G, T, P, E for powers of 1024 (k, m, g, t too; K when there is none), % for a
// share of physical_memory bytes. The bytes are at least 1 (0 asks for the least budget, as
// any size too small for a run does); a size well written but past 2^64 - 1 is too large, and
// one that is not, or a share of an unknown memory, is malformed.
buffer_size parse_buffer_size(std::string_view text, std::uint64_t physical_memory);

}  // namespace gapcover
