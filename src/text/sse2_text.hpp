// The SSE2 form of the text's steps: all sixteen bytes of a window in one register, and the
// digits of two numbers in the lanes of one; in x86-64's base instruction set.
#pragma once

#include <emmintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "text/block_parser.hpp"
#include "text/plain_text.hpp"

namespace gapcover {

struct vector_token_end {
  // As scalar_token_end::token_end().
  static unsigned token_end(const char* p, unsigned negative) {
    // A byte is a digit when its value minus '0' is at most 9: one mask bit a byte.
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i above9 = _mm_subs_epu8(_mm_sub_epi8(bytes, _mm_set1_epi8('0')), _mm_set1_epi8(9));
    const auto digits =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(above9, _mm_setzero_si128())));
    return static_cast<unsigned>(std::countr_zero((~digits & ~negative) | 0x8000u));
  }
};

// The same splits into halves, pairs and digits as eight_digits(), both numbers at once.
struct vector_digits {
  // As scalar_digits::two().
  static void two(std::uint32_t a, std::uint32_t b, std::uint64_t& da, std::uint64_t& db) {
    const __m128i v = _mm_set_epi64x(b, a);
    // v / 10000 = v * 0xd1b71759 >> 45, exact for every 32-bit v.
    const __m128i q =
        _mm_srli_epi64(_mm_mul_epu32(v, _mm_set1_epi32(static_cast<int>(0xd1b71759u))), 45);
    const __m128i r = _mm_sub_epi32(v, _mm_mul_epu32(q, _mm_set1_epi32(10000)));
    const __m128i x = _mm_or_si128(q, _mm_slli_epi64(r, 32));  // four digits a 32-bit lane
    // x / 100 = x * 5243 >> 19 in 16-bit lanes, exact below 43699.
    const __m128i h = _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(5243)), 3);
    const __m128i l = _mm_sub_epi16(x, _mm_mullo_epi16(h, opaque(_mm_set1_epi16(100))));
    const __m128i y = _mm_or_si128(h, _mm_slli_epi32(l, 16));  // two digits a 16-bit lane
    // y / 10 = y * 6554 >> 16, exact below 16389.
    const __m128i t = _mm_mulhi_epu16(y, _mm_set1_epi16(6554));
    const __m128i o = _mm_sub_epi16(y, _mm_mullo_epi16(t, opaque(_mm_set1_epi16(10))));
    const __m128i d = _mm_or_si128(t, _mm_slli_epi16(o, 8));  // one digit a byte
    da = static_cast<std::uint64_t>(_mm_cvtsi128_si64(d));
    db = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(d, d)));
  }

 protected:
  // c, which the compiler may no longer take for a constant: it would turn a multiplication
  // by it into a longer chain of shifts and additions, each as dear as the multiplication.
  static __m128i opaque(__m128i c) {
    asm("" : "+x"(c));
    return c;
  }
};

// The classes of 64 bytes in four 16-byte registers: four comparisons each.
struct vector_bytes {
  static byte_classes classify(const char* p) {
    byte_classes c{0, 0, 0};
    for (unsigned q = 0; q < 4; ++q) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * q));
      const __m128i zero = _mm_setzero_si128();
      const __m128i space = _mm_or_si128(
          _mm_cmpeq_epi8(b, _mm_set1_epi8(' ')),
          _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(b, _mm_set1_epi8('\t')), _mm_set1_epi8(4)),
                         zero));
      const __m128i digit = _mm_cmpeq_epi8(
          _mm_subs_epu8(_mm_sub_epi8(b, _mm_set1_epi8('0')), _mm_set1_epi8(9)), zero);
      const __m128i minus = _mm_cmpeq_epi8(b, _mm_set1_epi8('-'));
      const auto bits = [q](__m128i m) {
        return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(m))} << (16 * q);
      };
      c.blank |= bits(space);
      c.digits |= bits(digit);
      c.signs |= bits(minus);
    }
    return c;
  }
};

// The vector family: its steps, and the kernels of text/kernels.hpp on them, the block's
// tokens in series.
struct vector_text {
  using scan = vector_token_end;
  using digits = vector_digits;
  using bytes = vector_bytes;
  template <class K>
  struct kernels : K::template on<vector_text> {
    static block_scan parse_block(const char* p, std::size_t size, std::int32_t* out) {
      return K::template parse_series<vector_text>(p, size, out);
    }
  };
};

}  // namespace gapcover
