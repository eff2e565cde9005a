// Formatting runs of the result lines: the coordinates of line 1 and the totals of line 2,
// each value followed by a space.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "text/writer.hpp"
#include "totals/running_totals.hpp"

namespace gapcover {

// Room one value of either line may take: a sign, the room the formatting may touch and a
// separator.
inline constexpr std::size_t max_value_chars = 1 + format_room + 1;

namespace detail {

// Writes the values of batch, all below 0 when minus, each followed by a space, at p.
template <class Text, bool minus>
char* format_same_sign(std::span<const std::int32_t> batch, char* p) {
  const auto digits = [](std::int32_t x) {
    return minus ? 0u - static_cast<std::uint32_t>(x) : static_cast<std::uint32_t>(x);
  };
  std::size_t i = 0;
  for (; i + 1 < batch.size(); i += 2) {
    p = format_two<Text, minus>(digits(batch[i]), digits(batch[i + 1]), p);
  }
  if (i < batch.size()) {
    p = format_i32(batch[i], p);
    *p++ = ' ';
  }
  return p;
}

}  // namespace detail

// Writes the ascending values of run, each followed by a space, at p (max_value_chars of room
// a value); returns the end. Negative values come first, and each part shares its sign.
inline char* format_coordinates(std::span<const std::int32_t> run, char* p) {
  const auto split =
      static_cast<std::size_t>(std::lower_bound(run.begin(), run.end(), 0) - run.begin());
  return on_text_path([&](auto path) {
    using text = decltype(path);
    return detail::format_same_sign<text, false>(
        run.subspan(split), detail::format_same_sign<text, true>(run.first(split), p));
  });
}

// Pushes the ascending values of run into cover and writes each total it returns, followed by
// a space, at p (max_value_chars of room a value); returns the end.
inline char* format_totals(running_totals& totals, std::span<const std::int32_t> run, char* p) {
  const std::size_t pairs = run.size() / 2 * 2;
  p = on_text_path([&](auto path) {
    for (std::size_t i = 0; i < pairs; i += 2) {
      const auto first = static_cast<std::uint32_t>(totals.push(run[i]));
      p = format_two<decltype(path)>(first, static_cast<std::uint32_t>(totals.push(run[i + 1])), p);
    }
    return p;
  });
  if (pairs < run.size()) {
    p = format_u32(static_cast<std::uint32_t>(totals.push(run[pairs])), p);
    *p++ = ' ';
  }
  return p;
}

}  // namespace gapcover
