// The text's kernels over a family's steps (text/plain_text.hpp and the vector forms): the
// clean tokens of a block parsed, a span of coordinates formatted and a span of running
// totals found and formatted. Each family takes them as its kernels (compiled for its own
// instruction set where it has one), and text/fast_path chooses one family's once at start.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sys/fast_paths.hpp"
#include "text/block_parser.hpp"
#include "text/reader.hpp"
#include "text/writer.hpp"
#include "totals/running_totals.hpp"
#include "totals/transfer.hpp"

namespace gapcover {

struct generic_kernels {
  // Bytes a step of the series parser classifies, and the bytes from a step's start that must
  // lie within the text: a token that starts in the step has token_window bytes read from its
  // start.
  static constexpr std::size_t kSeriesStep = 64;
  static constexpr std::size_t kSeriesReach = kSeriesStep + token_window;

  // parse_block() on the steps of Text.
  template <class Text>
  static block_scan parse_block(const char* p, std::size_t size, std::int32_t* out) {
    return parse_block_from<Text>(p, size, out, 0, {0, 0, 0});
  }

  // parse_block() from offset i on, where a token starts or white space does, with the
  // values and the last end of those before it in `so_far`: for a family's kernel that takes
  // the first tokens itself.
  template <class Text>
  static block_scan parse_block_from(const char* p, std::size_t size, std::int32_t* out,
                                     std::size_t i, block_scan so_far) {
    std::size_t count = so_far.values;
    std::size_t last_end = so_far.last_end;
    for (;;) {
      while (i < size && reader::white_space(p[i])) ++i;
      if (i >= size) return {count, size, last_end};
      const std::size_t end = parse_one<Text>(p + i, out[count]);
      if (end == 0) return {count, i, last_end};
      ++count;
      last_end = i + end;
      // The byte after a number is white space: the next number most likely starts after it.
      i = last_end + 1;
    }
  }

  // parse_block() on the steps of Text, clean tokens many at a time: the white space, digits
  // and minus signs of 64 bytes (Text::bytes::classify) as bit masks, each token's start and
  // end taken from them and its digits read as the reader's fast parse reads them. A token
  // that is not a sign and those digits, whose value passes the 32-bit range or that is longer
  // than a step goes to the step of one token (parse_one), which takes it or stops the block
  // there, and the block's last bytes to parse_block_from's loop: the values, the stop and
  // the last end are parse_block's.
  template <class Text>
  static block_scan parse_series(const char* p, std::size_t size, std::int32_t* out) {
    const typename Text::bytes bytes;
    std::int32_t* o = out;  // where the next value goes
    // The end of the last token taken: the last bit of `ends` from `ends_at` when a step took
    // one since the step of one did, else last_end. Kept so and found once, at the end.
    std::size_t last_end = 0;
    std::size_t ends_at = 0;
    std::uint64_t ends = 0;
    const auto last_end_now = [&] {
      return ends == 0 ? last_end : ends_at + static_cast<unsigned>(std::bit_width(ends)) - 1;
    };
    std::size_t i = 0;  // a token's start, or white space after white space
    while (i + kSeriesReach <= size) {
      const byte_classes c = bytes.classify(p + i);
      const std::uint64_t inked = ~c.blank;
      // A token starts where a byte that is not white space follows white space, and ends at
      // the white space after it. A byte that is neither a digit nor its token's leading '-',
      // or a '-' alone, makes its token odd: the tokens that end before the first such byte
      // are taken here, but for one too long or out of range.
      std::uint64_t starts = inked & ~(inked << 1);
      const std::uint64_t step_ends = c.blank & (inked << 1);
      const std::uint64_t odd =
          (inked & ~c.digits & ~(c.signs & starts)) | (c.signs & starts & (c.blank >> 1));
      std::uint64_t taken = odd == 0 ? step_ends : step_ends & ((odd & (0 - odd)) - 1);
      const std::uint64_t ended = taken;
      bool one = false;  // the next token goes to the step of one
      while (taken != 0) {
        // Each end taken has its token's start before it in the step, so starts is not 0
        // either: the counts need no test for 0.
        const auto s = static_cast<unsigned>(__builtin_ctzll(starts));
        const auto e = static_cast<unsigned>(__builtin_ctzll(taken));
        const auto negative = static_cast<unsigned>((c.signs >> s) & 1u);
        const unsigned width = e - s;
        // Where the fast parse reads all that a window holds after a sign, a token that fits
        // the window has its digits read.
        constexpr bool window_read = reader::fast_digits<Text>() + 1 >= token_window;
        if (width >= token_window ||
            (!window_read && width - negative > reader::fast_digits<Text>()) ||
            !token_value<Text>(p + i + s, negative, width, *o)) {
          one = true;
          break;
        }
        ++o;
        starts &= starts - 1;
        taken &= taken - 1;
      }
      if (taken != ended) {
        ends_at = i;
        ends = ended & ~taken;
      }
      // Every token that ended in the step taken: past the step, whose last byte is then
      // white space; else on from the next token, unless it is odd or longer than the step.
      if (!one && starts == 0) {
        i += kSeriesStep;
        continue;
      }
      if (!one && odd == 0 && (starts & 1u) == 0) {
        i += static_cast<unsigned>(std::countr_zero(starts));
        continue;
      }
      const std::size_t at = i + static_cast<unsigned>(std::countr_zero(starts));
      const std::size_t end = parse_one<Text>(p + at, *o);
      if (end == 0) return {static_cast<std::size_t>(o - out), at, last_end_now()};
      ++o;
      last_end = at + end;
      ends = 0;
      i = last_end + 1;
    }
    return parse_block_from<Text>(p, size, out, i,
                                  {static_cast<std::size_t>(o - out), 0, last_end_now()});
  }

  // The value of the token of width bytes at p (a '-' when negative, and its digits, as many
  // as the fast parse reads; token_window bytes readable) into value when it is in range:
  // true; else false. A family that has the signed value in one step takes that.
  template <class Text>
  static bool token_value(const char* p, unsigned negative, unsigned width, std::int32_t& value) {
    if constexpr (requires { Text::value::signed_value(p, width); }) {
      return reader::in_range(Text::value::signed_value(p, width), value);
    } else {
      return reader::signed_value(reader::fast_magnitude<Text>(p, negative, width - negative),
                                  negative, value);
    }
  }

  // The clean token at p (token_window bytes readable, and in memory up to the white space
  // after it) into value: returns its length, or 0 when it is not clean.
  template <class Text>
  static std::size_t parse_one(const char* p, std::int32_t& value) {
    const std::size_t end = reader::parse_token<Text>(p, value);
    return end != 0 ? end : reader::parse_whole_token(p, value);
  }

  // format_coordinates() on the steps of Text, the span's negative values being
  // span[0, split).
  template <class Text>
  static char* format_coordinates(std::span<const std::int32_t> span, std::size_t split, char* p) {
    return format_same_sign<Text, false>(span.subspan(split),
                                         format_same_sign<Text, true>(span.first(split), p));
  }

  // format_totals() on the steps of Text.
  template <class Text>
  static char* format_totals(running_totals& totals, std::span<const std::int32_t> span, char* p) {
    std::size_t i = 0;
    if constexpr (by_four<Text> && fast_paths) {
      // Totals grow slowly: four that share the digit count of the four before, at most
      // eight, are written at a fixed width, as a stretch of coordinates is.
      const typename Text::digits digits;
      std::size_t len = 0;                 // the four before's digit count; 0: none such
      std::uint32_t least = 0, above = 0;  // its values: [least, above)
      for (; i + 3 < span.size(); i += 4) {
        std::uint32_t v[4];
        for (std::size_t j = 0; j < 4; ++j) {
          v[j] = static_cast<std::uint32_t>(totals.push(span[i + j]));
        }
        const std::uint32_t width = above - least;
        if (v[0] - least < width && v[1] - least < width && v[2] - least < width &&
            v[3] - least < width) {
          std::uint64_t d[4];
          digits.four(v, d);
          for (std::size_t j = 0; j < 4; ++j) put_fixed<false>(d[j], len, p + j * (len + 1));
          p += 4 * (len + 1);
          continue;
        }
        p = format_four<Text, false>(digits, v, p);
        // The last one's digit count, for the next four.
        len = 1;
        least = 0;
        above = 10;
        while (len < 8 && v[3] >= above) {
          ++len;
          least = above;
          above *= 10;
        }
        if (v[3] >= above) above = least;  // nine digits or more: no fixed width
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

  // walk_gaps() on the steps of Text: the gaps one at a time.
  template <class Text>
  static void walk_gaps(transfer_columns& columns, std::span<const std::int32_t> xs) {
    columns.push(xs);
  }

  // The kernels above on the steps of Text, as plain functions: a family's kernels when it
  // has no instruction set of its own.
  template <class Text>
  struct on {
    static block_scan parse_block(const char* p, std::size_t size, std::int32_t* out) {
      return generic_kernels::parse_block<Text>(p, size, out);
    }
    static char* format_coordinates(std::span<const std::int32_t> span, std::size_t split,
                                    char* p) {
      return generic_kernels::format_coordinates<Text>(span, split, p);
    }
    static char* format_totals(running_totals& totals, std::span<const std::int32_t> span,
                               char* p) {
      return generic_kernels::format_totals<Text>(totals, span, p);
    }
    static void walk_gaps(transfer_columns& columns, std::span<const std::int32_t> xs) {
      generic_kernels::walk_gaps<Text>(columns, xs);
    }
  };

 private:
  // Whether the family's digits come four numbers at once.
  template <class Text>
  static constexpr bool by_four = requires(const typename Text::digits& digits,
                                           const std::uint32_t* v, std::uint64_t* d) {
    digits.four(v, d);
  };

  // Writes the four values v, with a '-' before each when minus, each followed by a space, at
  // p, by Text's digits; returns the end.
  template <class Text, bool minus>
  static char* format_four(const typename Text::digits& digits, const std::uint32_t* v, char* p) {
    const std::uint32_t low[4] = {v[0] % 100000000, v[1] % 100000000, v[2] % 100000000,
                                  v[3] % 100000000};
    std::uint64_t d[4];
    digits.four(low, d);
    for (int j = 0; j < 4; ++j) {
      if constexpr (minus) *p++ = '-';
      p = detail::format_with_digits(v[j], d[j], p);
      *p++ = ' ';
    }
    return p;
  }

  // The magnitude of x, below 0 when minus.
  template <bool minus>
  static std::uint32_t magnitude(std::int32_t x) {
    return minus ? 0u - static_cast<std::uint32_t>(x) : static_cast<std::uint32_t>(x);
  }

  // Writes the values of batch, ascending and all below 0 when minus, each followed by a
  // space, at p. Sorted, they come in stretches of one digit count: each stretch of at most
  // eight digits is written at a fixed width (no value's length, nor its place, waits on the
  // value before), the others value by value.
  template <class Text, bool minus>
  static char* format_same_sign(std::span<const std::int32_t> batch, char* p) {
    // The plain program, the fast paths' measure, writes each value at its own length.
    if constexpr (!fast_paths) return format_each<Text, minus>(batch, p);
    for (std::size_t i = 0; i < batch.size();) {
      const std::uint32_t m = magnitude<minus>(batch[i]);
      std::size_t len = 1;
      std::uint32_t least = 1;  // 10^(len - 1)
      while (len < 10 && m / 10 >= least) {
        ++len;
        least *= 10;
      }
      // Ascending, positive values grow and negative ones shrink in magnitude: the stretch
      // is the values up to 10^len - 1, or down to -10^(len - 1).
      const auto from = batch.begin() + static_cast<std::ptrdiff_t>(i);
      std::size_t end = batch.size();
      if (minus && len > 1) {
        end = static_cast<std::size_t>(
            std::upper_bound(from, batch.end(), -static_cast<std::int32_t>(least)) - batch.begin());
      } else if (!minus && len < 10) {
        end = static_cast<std::size_t>(
            std::upper_bound(from, batch.end(), static_cast<std::int32_t>(10 * least - 1)) -
            batch.begin());
      }
      const auto stretch = batch.subspan(i, end - i);
      if constexpr (requires { Text::stretch::template write<minus>(stretch, len, p); }) {
        // A family that writes a stretch of any digit count at a fixed width.
        p = Text::stretch::template write<minus>(stretch, len, p);
      } else {
        p = len <= 8 ? format_fixed<Text, minus>(stretch, len, p)
                     : format_each<Text, minus>(stretch, p);
      }
      i = end;
    }
    return p;
  }

  // Writes the values of batch, ascending, all below 0 when minus and all of len digits
  // (at most eight), each followed by a space, at p; returns the end.
  template <class Text, bool minus>
  static char* format_fixed(std::span<const std::int32_t> batch, std::size_t len, char* p) {
    const std::size_t step = len + (minus ? 2 : 1);
    const auto put = [&](std::uint64_t d, char* q) { put_fixed<minus>(d, len, q); };
    std::size_t i = 0;
    if constexpr (by_four<Text>) {
      const typename Text::digits digits;
      for (; i + 3 < batch.size(); i += 4, p += 4 * step) {
        const std::uint32_t v[4] = {magnitude<minus>(batch[i]), magnitude<minus>(batch[i + 1]),
                                    magnitude<minus>(batch[i + 2]), magnitude<minus>(batch[i + 3])};
        std::uint64_t d[4];
        digits.four(v, d);
        for (std::size_t j = 0; j < 4; ++j) put(d[j], p + j * step);
      }
    }
    for (; i + 1 < batch.size(); i += 2, p += 2 * step) {
      std::uint64_t da, db;
      Text::digits::two(magnitude<minus>(batch[i]), magnitude<minus>(batch[i + 1]), da, db);
      put(da, p);
      put(db, p + step);
    }
    if (i < batch.size()) {
      put(eight_digits(magnitude<minus>(batch[i])), p);
      p += step;
    }
    return p;
  }

  // Writes at q the value of len digits (at most eight) whose eight_digits() is d, with a '-'
  // before it when minus and a space after, in whole 8-byte words.
  template <bool minus>
  static void put_fixed(std::uint64_t d, std::size_t len, char* q) {
    if constexpr (minus) *q++ = '-';
    detail::store8(q, (d >> (8 * (8 - len))) + detail::ascii_zeros);  // leading zeros dropped
    q[len] = ' ';
  }

  // Writes the values of batch, all below 0 when minus, each followed by a space, at p, each
  // at its own length.
  template <class Text, bool minus>
  static char* format_each(std::span<const std::int32_t> batch, char* p) {
    std::size_t i = 0;
    if constexpr (by_four<Text>) {
      const typename Text::digits digits;
      for (; i + 3 < batch.size(); i += 4) {
        const std::uint32_t v[4] = {magnitude<minus>(batch[i]), magnitude<minus>(batch[i + 1]),
                                    magnitude<minus>(batch[i + 2]), magnitude<minus>(batch[i + 3])};
        p = format_four<Text, minus>(digits, v, p);
      }
    }
    for (; i + 1 < batch.size(); i += 2) {
      p = format_two<Text, minus>(magnitude<minus>(batch[i]), magnitude<minus>(batch[i + 1]), p);
    }
    if (i < batch.size()) {
      p = format_i32(batch[i], p);
      *p++ = ' ';
    }
    return p;
  }
};

}  // namespace gapcover
