// Formatting spans of the result lines: the coordinates of line 1 and the totals of line 2,
// each value followed by a space.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "text/fast_path.hpp"
#include "text/writer.hpp"
#include "totals/running_totals.hpp"

namespace gapcover {

// Room one value of either line may take: a sign, the room the formatting may touch and a
// separator.
inline constexpr std::size_t max_value_chars = 1 + format_room + 1;
// The most text one value of either line is: a sign, ten digits and a space (no total passes
// 2^32 - 1). Values formatted one after another at p touch no more than 2 * max_value_chars
// bytes past the text's end.
inline constexpr std::size_t widest_value_chars = 12;

// Writes the ascending values of span, each followed by a space, at p (widest_value_chars of
// room a value and 2 * max_value_chars more); returns the end. Negative values come first,
// and the values on each side of zero share their sign.
inline char* format_coordinates(std::span<const std::int32_t> span, char* p) {
  // Only a span that crosses zero is searched: the search's reads depend on each other, and
  // on a span not yet in the cache each waits for the last.
  const auto split =
      span.empty() || span.front() >= 0 ? std::size_t{0}
      : span.back() < 0
          ? span.size()
          : static_cast<std::size_t>(std::lower_bound(span.begin(), span.end(), 0) - span.begin());
  return chosen_kernels().format_coordinates(span, split, p);
}

// Pushes the ascending values of span into totals and writes each total it returns, followed
// by a space, at p (widest_value_chars of room a value and 2 * max_value_chars more); returns
// the end.
inline char* format_totals(running_totals& totals, std::span<const std::int32_t> span, char* p) {
  return chosen_kernels().format_totals(totals, span, p);
}

}  // namespace gapcover
