// The SIZE of -S / --buffer-size, read as sort(1) reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace gapcover {

// Reads a whole number, after optional blanks and a plus sign, with an optional suffix: b for
// bytes, K, M, G, T, P, E for powers of 1024 (k, m, g, t too; K when there is none), % for a
// share of physical_memory bytes. Returns the bytes, at least 1 (0 asks for the least budget,
// as any size too small for a run does), or nothing for a size that is malformed or past
// 2^64 - 1, or a share of an unknown memory.
std::optional<std::uint64_t> parse_buffer_size(std::string_view text,
                                               std::uint64_t physical_memory);

}  // namespace gapcover
