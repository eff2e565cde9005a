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

namespace detail {

// Whether the path's digits come four numbers at once.
template <class Text>
constexpr bool by_four = requires(const std::uint32_t* v, std::uint64_t* d) {
  Text::digits::four(v, d);
};

// Writes the four values v, with a '-' before each when minus, each followed by a space, at p;
// returns the end.
template <class Text, bool minus>
char* format_four(const std::uint32_t* v, char* p) {
  const std::uint32_t low[4] = {v[0] % 100000000, v[1] % 100000000, v[2] % 100000000,
                                v[3] % 100000000};
  std::uint64_t d[4];
  Text::digits::four(low, d);
  for (int j = 0; j < 4; ++j) {
    if constexpr (minus) *p++ = '-';
    p = format_with_digits(v[j], d[j], p);
    *p++ = ' ';
  }
  return p;
}

// Writes the values of batch, all below 0 when minus, each followed by a space, at p.
template <class Text, bool minus>
char* format_same_sign(std::span<const std::int32_t> batch, char* p) {
  const auto digits = [](std::int32_t x) {
    return minus ? 0u - static_cast<std::uint32_t>(x) : static_cast<std::uint32_t>(x);
  };
  std::size_t i = 0;
  if constexpr (by_four<Text>) {
    for (; i + 3 < batch.size(); i += 4) {
      const std::uint32_t v[4] = {digits(batch[i]), digits(batch[i + 1]), digits(batch[i + 2]),
                                  digits(batch[i + 3])};
      p = format_four<Text, minus>(v, p);
    }
  }
  for (; i + 1 < batch.size(); i += 2) {
    p = format_two<Text, minus>(digits(batch[i]), digits(batch[i + 1]), p);
  }
  if (i < batch.size()) {
    p = format_i32(batch[i], p);
    *p++ = ' ';
  }
  return p;
}

// format_coordinates() on path Text, the span's negative values being span[0, split).
template <class Text>
char* format_coordinates_with(std::span<const std::int32_t> span, std::size_t split, char* p) {
  return format_same_sign<Text, false>(span.subspan(split),
                                       format_same_sign<Text, true>(span.first(split), p));
}

// format_totals() on path Text.
template <class Text>
char* format_totals_with(running_totals& totals, std::span<const std::int32_t> span, char* p) {
  std::size_t i = 0;
  if constexpr (by_four<Text>) {
    for (; i + 3 < span.size(); i += 4) {
      std::uint32_t v[4];
      for (std::size_t j = 0; j < 4; ++j) {
        v[j] = static_cast<std::uint32_t>(totals.push(span[i + j]));
      }
      p = format_four<Text, false>(v, p);
    }
  }
  for (; i + 1 < span.size(); i += 2) {
    const auto first = static_cast<std::uint32_t>(totals.push(span[i]));
    p = format_two<Text>(first, static_cast<std::uint32_t>(totals.push(span[i + 1])), p);
  }
  if (i < span.size()) {
    p = format_u32(static_cast<std::uint32_t>(totals.push(span[i])), p);
    *p++ = ' ';
  }
  return p;
}

#ifdef GAPCOVER_HAS_WIDE_TEXT
// The wide path's forms, compiled for AVX2 with everything they call inlined; only for a
// processor that has it.
[[gnu::target("avx2"), gnu::flatten]] inline char* format_coordinates_wide(
    std::span<const std::int32_t> span, std::size_t split, char* p) {
  return format_coordinates_with<wide_text>(span, split, p);
}
[[gnu::target("avx2"), gnu::flatten]] inline char* format_totals_wide(
    running_totals& totals, std::span<const std::int32_t> span, char* p) {
  return format_totals_with<wide_text>(totals, span, p);
}
#endif

}  // namespace detail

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
#ifdef GAPCOVER_HAS_WIDE_TEXT
  if (chosen_text_path() == text_path::wide) return detail::format_coordinates_wide(span, split, p);
#endif
  return on_text_path(
      [&](auto path) { return detail::format_coordinates_with<decltype(path)>(span, split, p); });
}

// Pushes the ascending values of span into totals and writes each total it returns, followed
// by a space, at p (widest_value_chars of room a value and 2 * max_value_chars more); returns
// the end.
inline char* format_totals(running_totals& totals, std::span<const std::int32_t> span, char* p) {
#ifdef GAPCOVER_HAS_WIDE_TEXT
  if (chosen_text_path() == text_path::wide) return detail::format_totals_wide(totals, span, p);
#endif
  return on_text_path(
      [&](auto path) { return detail::format_totals_with<decltype(path)>(totals, span, p); });
}

}  // namespace gapcover
