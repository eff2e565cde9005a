// The AVX2 form of the text's steps, for x86-64 processors that have it (not in the base
// instruction set, so chosen at run time): a token's digits read in one step, and the digits
// of four numbers formed at once. Its callers are compiled for AVX2 too, so that it is
// inlined.
#pragma once

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "text/block_parser.hpp"
#include "text/sse2_text.hpp"
#include "totals/running_totals.hpp"

namespace gapcover {

// The value of a number's digits in a window of sixteen bytes, in one step: what the
// reader's fast parse otherwise does eight digits at a time in a 64-bit word.
// For x86-64 processors that have AVX2 (its SSSE3 and SSE4.1 steps, on 16 bytes), so chosen at
// run time; its callers are compiled for AVX2 too, so that it is inlined.
struct wide_token_value {
  // Most digits a token may have here: all that a window holds after a sign, so that numbers
  // padded with leading zeros (to twelve digits, say) take this path too.
  static constexpr unsigned max_digits = 15;

  // The number spelt by the len digits (1 to max_digits) at p[negative, negative + len),
  // negative + len <= 15; 16 bytes at p must be readable.
  [[gnu::target("avx2")]] static std::uint64_t value(const char* p, unsigned negative,
                                                     unsigned len) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // The digits as values 0..9, moved to the register's end with zeros before them.
    const __m128i digits = _mm_shuffle_epi8(
        _mm_sub_epi8(bytes, _mm_set1_epi8('0')),
        _mm_load_si128(reinterpret_cast<const __m128i*>(kAlign[negative][len].data())));
    // Pairs, then groups of four, then of eight: sixteen digits as two numbers below 10^8.
    const __m128i pairs = _mm_maddubs_epi16(digits, _mm_set1_epi16(0x010a));
    const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));
    const __m128i eights =
        _mm_madd_epi16(_mm_packus_epi32(fours, fours), _mm_set1_epi32(0x00012710));
    const auto both = static_cast<std::uint64_t>(_mm_cvtsi128_si64(eights));
    return (both & 0xffffffffu) * 100000000u + (both >> 32);  // below 10^16
  }

 private:
  // For a token whose len digits start at offset negative: the shuffle that puts digit k of
  // len at byte 16 - len + k and zeros (0x80: a zero byte) before them.
  using mask = std::array<std::uint8_t, 16>;
  alignas(16) static constexpr std::array<std::array<mask, 16>, 2> kAlign = [] {
    std::array<std::array<mask, 16>, 2> t{};
    for (unsigned negative = 0; negative < 2; ++negative) {
      for (unsigned len = 0; len + negative <= 15; ++len) {
        for (unsigned i = 0; i < 16; ++i) {
          t[negative][len][i] =
              i + len >= 16 ? static_cast<std::uint8_t>(negative + i + len - 16) : 0x80;
        }
      }
    }
    return t;
  }();
};

// The wide form, for x86-64 processors that have AVX2 (not in the base instruction set,
// so chosen at run time): four numbers in the lanes of one 256-bit register, with the splits
// of vector_digits. Its callers are compiled for AVX2 too, so that it is inlined.
struct wide_digits : vector_digits {
  // eight_digits() of v[0, 4), each below 10^8, into d[0, 4).
  [[gnu::target("avx2")]] static void four(const std::uint32_t* v, std::uint64_t* d) {
    const __m256i x0 = _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)));
    const __m256i q = _mm256_srli_epi64(
        _mm256_mul_epu32(x0, _mm256_set1_epi32(static_cast<int>(0xd1b71759u))), 45);
    const __m256i r = _mm256_sub_epi32(x0, _mm256_mul_epu32(q, _mm256_set1_epi32(10000)));
    const __m256i x = _mm256_or_si256(q, _mm256_slli_epi64(r, 32));
    const __m256i h = _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(5243)), 3);
    const __m256i l = _mm256_sub_epi16(x, _mm256_mullo_epi16(h, _mm256_set1_epi16(100)));
    const __m256i y = _mm256_or_si256(h, _mm256_slli_epi32(l, 16));
    const __m256i t = _mm256_mulhi_epu16(y, _mm256_set1_epi16(6554));
    const __m256i o = _mm256_sub_epi16(y, _mm256_mullo_epi16(t, _mm256_set1_epi16(10)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_or_si256(t, _mm256_slli_epi16(o, 8)));
  }
};

// Clean tokens many at a time: the white space, digits and minus signs of 64 bytes found by
// three comparisons as bit masks, each token's start and end taken from them, and its digits
// read in one step (wide_token_value). A token that is not a sign and the digits that
// wide_token_value takes, or whose value passes the 32-bit range, or that is longer than a step,
// goes to K's step of one token, which takes it as every family does or stops the block there; the
// last bytes of the block go to K's loop. So the values, where the block stops and the last end are
// those of K's loop over the whole block.
struct wide_series {
  // Bytes a step classifies, and the bytes from a step's start that must lie within the text:
  // a token that starts in the step has token_window bytes read from its start.
  static constexpr std::size_t kStep = 64;
  static constexpr std::size_t kReach = kStep + token_window;
  static constexpr std::uint64_t kMaxMagnitude = 2147483647u;

  // The white space (' ', and \t \n \v \f \r: the bytes 9 to 13), the digits and the minus
  // signs of the 32 bytes at p, a bit a byte.
  struct classes {
    std::uint64_t blank, digits, signs;
  };
  [[gnu::target("avx2")]] static classes classify(const char* p) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i space = _mm256_or_si256(
        _mm256_cmpeq_epi8(c, _mm256_set1_epi8(' ')),
        _mm256_cmpeq_epi8(
            _mm256_subs_epu8(_mm256_sub_epi8(c, _mm256_set1_epi8('\t')), _mm256_set1_epi8(4)),
            zero));
    const __m256i digit = _mm256_cmpeq_epi8(
        _mm256_subs_epu8(_mm256_sub_epi8(c, _mm256_set1_epi8('0')), _mm256_set1_epi8(9)), zero);
    const __m256i minus = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('-'));
    return {static_cast<std::uint32_t>(_mm256_movemask_epi8(space)),
            static_cast<std::uint32_t>(_mm256_movemask_epi8(digit)),
            static_cast<std::uint32_t>(_mm256_movemask_epi8(minus))};
  }

  // parse_block() of text [p, p + size) into out, as K::parse_block<wide_text>() does.
  template <class K, class Text>
  [[gnu::target("avx2")]] static block_scan parse(const char* p, std::size_t size,
                                                  std::int32_t* out) {
    std::size_t count = 0;
    std::size_t last_end = 0;
    std::size_t i = 0;  // a token's start, or white space after white space
    while (i + kReach <= size) {
      const classes low = classify(p + i), high = classify(p + i + kStep / 2);
      const std::uint64_t blank = low.blank | (high.blank << 32);
      const std::uint64_t digits = low.digits | (high.digits << 32);
      const std::uint64_t signs = low.signs | (high.signs << 32);
      const std::uint64_t inked = ~blank;
      // A token starts where a byte that is not white space follows white space, and ends at
      // the white space after it. A byte that is neither a digit nor its token's leading '-',
      // or a '-' alone, makes its token odd: the tokens that end before the first such byte
      // are taken here, but for one too long or out of range.
      std::uint64_t starts = inked & ~(inked << 1);
      const std::uint64_t ends = blank & (inked << 1);
      const std::uint64_t odd =
          (inked & ~digits & ~(signs & starts)) | (signs & starts & (blank >> 1));
      std::uint64_t taken = odd == 0 ? ends : ends & ((odd & (0 - odd)) - 1);
      bool one = false;  // the next token goes to K's step of one
      while (taken != 0) {
        const auto s = static_cast<unsigned>(std::countr_zero(starts));
        const auto e = static_cast<unsigned>(std::countr_zero(taken));
        const auto negative = static_cast<unsigned>((signs >> s) & 1u);
        if (e - s > wide_token_value::max_digits) {
          one = true;
          break;
        }
        const std::uint64_t magnitude =
            wide_token_value::value(p + i + s, negative, e - s - negative);
        if (magnitude > kMaxMagnitude + negative) {
          one = true;
          break;
        }
        // Negation without a branch: (m ^ -1) + 1 = -m, (m ^ 0) + 0 = m.
        const auto mask = -static_cast<std::int64_t>(negative);
        out[count++] =
            static_cast<std::int32_t>((static_cast<std::int64_t>(magnitude) ^ mask) - mask);
        last_end = i + e;
        starts &= starts - 1;
        taken &= taken - 1;
      }
      // Every token that ended in the step taken: past the step, whose last byte is then
      // white space; else on from the next token, unless it is odd or longer than the step.
      if (!one && starts == 0) {
        i += kStep;
        continue;
      }
      if (!one && odd == 0 && (starts & 1u) == 0) {
        i += static_cast<unsigned>(std::countr_zero(starts));
        continue;
      }
      const std::size_t at = i + static_cast<unsigned>(std::countr_zero(starts));
      const std::size_t end = K::template parse_one<Text>(p + at, out[count]);
      if (end == 0) return {count, at, last_end};
      ++count;
      last_end = at + end;
      i = last_end + 1;
    }
    return K::template parse_block_from<Text>(p, size, out, i, {count, 0, last_end});
  }
};

// The wide family: the kernels of text/kernels.hpp (K) compiled for AVX2 with everything they
// call inlined, on the steps above; the reader's own steps take vector_text on this path.
struct wide_text {
  using scan = vector_token_end;
  using value = wide_token_value;
  using digits = wide_digits;

  template <class K>
  struct kernels {
    [[gnu::target("avx2"), gnu::flatten]] static block_scan parse_block(const char* p,
                                                                        std::size_t size,
                                                                        std::int32_t* out) {
      return wide_series::parse<K, wide_text>(p, size, out);
    }
    [[gnu::target("avx2"), gnu::flatten]] static char* format_coordinates(
        std::span<const std::int32_t> span, std::size_t split, char* p) {
      return K::template format_coordinates<wide_text>(span, split, p);
    }
    [[gnu::target("avx2"), gnu::flatten]] static char* format_totals(
        running_totals& totals, std::span<const std::int32_t> span, char* p) {
      return K::template format_totals<wide_text>(totals, span, p);
    }
  };
};

}  // namespace gapcover
