// The AVX2 form of the text's steps, for x86-64 processors that have it (not in the base
// instruction set, so chosen at run time): a token's digits read in one step, and the digits
// of four numbers formed at once. Its callers are compiled for AVX2 too, so that it is
// inlined.
#pragma once

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "text/block_parser.hpp"
#include "text/sse2_text.hpp"
#include "totals/running_totals.hpp"
#include "totals/transfer.hpp"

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
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(magnitude(bytes, negative + len)));
  }

  // The value of the token of width bytes (1 to max_digits + 1: a '-', if any, and at most
  // max_digits digits) at p, its sign found and applied in the vector, so that no scalar step
  // takes the sign apart; 16 bytes at p must be readable.
  [[gnu::target("avx2")]] static std::int64_t signed_value(const char* p, unsigned width) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i m = magnitude(bytes, width);
    // All ones in the first 64-bit lane where the first byte is '-', else zeros: (m ^ -1) + 1
    // = -m, (m ^ 0) + 0 = m.
    const __m128i minus = _mm_cvtepi8_epi64(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('-')));
    return _mm_cvtsi128_si64(_mm_sub_epi64(_mm_xor_si128(m, minus), minus));
  }

 protected:
  // The magnitude of the token of width bytes (a sign, if any, and its digits) at the start of
  // bytes, in the first 64-bit lane: below 10^16.
  [[gnu::target("avx2")]] static __m128i magnitude(__m128i bytes, unsigned width) {
    // The digits as values 0..9 and the sign, below '0', as 0, so that the shuffle depends on
    // the token's width alone: its bytes moved to the register's end with zeros before them.
    const __m128i digits =
        _mm_shuffle_epi8(_mm_subs_epu8(bytes, _mm_set1_epi8('0')),
                         _mm_load_si128(reinterpret_cast<const __m128i*>(kAlign[width].data())));
    // Pairs, then groups of four, then of eight: sixteen digits as two numbers below 10^8.
    const __m128i pairs = _mm_maddubs_epi16(digits, _mm_set1_epi16(0x010a));
    const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));
    const __m128i eights =
        _mm_madd_epi16(_mm_packus_epi32(fours, fours), _mm_set1_epi32(0x00012710));
    // The high eight's value times 10^8 and the low eight's.
    return _mm_add_epi64(_mm_mul_epu32(eights, _mm_set1_epi64x(100000000)),
                         _mm_srli_epi64(eights, 32));
  }

 private:
  // For a token of width bytes: the shuffle that puts byte k of width at byte 16 - width + k
  // and zeros (0x80: a zero byte) before them.
  using mask = std::array<std::uint8_t, 16>;
  alignas(16) static constexpr std::array<mask, 16> kAlign = [] {
    std::array<mask, 16> t{};
    for (unsigned width = 0; width < 16; ++width) {
      for (unsigned i = 0; i < 16; ++i) {
        t[width][i] = i + width >= 16 ? static_cast<std::uint8_t>(i + width - 16) : 0x80;
      }
    }
    return t;
  }();
};

// The wide form, for x86-64 processors that have AVX2 (not in the base instruction set,
// so chosen at run time): four numbers in the lanes of one 256-bit register, with the splits
// of vector_digits. Its callers are compiled for AVX2 too, so that it is inlined. Made once
// for a span of numbers: it holds the splits' constants in registers, which the compiler
// would otherwise make again for every four.
struct wide_digits : vector_digits {
  [[gnu::target("avx2")]] wide_digits()
      : over_e4_(opaque(_mm256_set1_epi32(static_cast<int>(0xd1b71759u)))),
        e4_(opaque(_mm256_set1_epi32(10000))),
        over_e2_(opaque(_mm256_set1_epi16(5243))),
        e2_(opaque(_mm256_set1_epi16(100))),
        over_e1_(opaque(_mm256_set1_epi16(6554))),
        e1_(opaque(_mm256_set1_epi16(10))) {}

  // eight_digits() of v[0, 4), each below 10^8, into d[0, 4).
  [[gnu::target("avx2")]] void four(const std::uint32_t* v, std::uint64_t* d) const {
    const __m256i x0 = _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)));
    const __m256i q = _mm256_srli_epi64(_mm256_mul_epu32(x0, over_e4_), 45);
    const __m256i r = _mm256_sub_epi32(x0, _mm256_mul_epu32(q, e4_));
    const __m256i x = _mm256_or_si256(q, _mm256_slli_epi64(r, 32));
    const __m256i h = _mm256_srli_epi16(_mm256_mulhi_epu16(x, over_e2_), 3);
    const __m256i l = _mm256_sub_epi16(x, _mm256_mullo_epi16(h, e2_));
    const __m256i y = _mm256_or_si256(h, _mm256_slli_epi32(l, 16));
    const __m256i t = _mm256_mulhi_epu16(y, over_e1_);
    const __m256i o = _mm256_sub_epi16(y, _mm256_mullo_epi16(t, e1_));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_or_si256(t, _mm256_slli_epi16(o, 8)));
  }

 private:
  // c, which the compiler may no longer take for a constant: it would turn a multiplication
  // by it into a longer chain of shifts and additions, each as dear as the multiplication,
  // and make the constant again at each use rather than keep it in a register.
  [[gnu::target("avx2")]] static __m256i opaque(__m256i c) {
    asm("" : "+x"(c));
    return c;
  }

  // The splits' multipliers and divisors: by 10^4 in 32-bit lanes, by 100 and 10 in 16-bit
  // ones.
  __m256i over_e4_, e4_, over_e2_, e2_, over_e1_, e1_;
};

// The classes of 64 bytes in two 32-byte registers: four comparisons each.
struct wide_bytes {
  [[gnu::target("avx2")]] static byte_classes classify(const char* p) {
    const byte_classes low = half(p), high = half(p + 32);
    return {low.blank | (high.blank << 32), low.digits | (high.digits << 32),
            low.signs | (high.signs << 32)};
  }

 private:
  [[gnu::target("avx2")]] static byte_classes half(const char* p) {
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
};

// The wide family: the kernels of text/kernels.hpp (K) compiled for AVX2 with everything they
// call inlined, on the steps above; the reader's own steps take vector_text on this path.
struct wide_text {
  using scan = vector_token_end;
  using value = wide_token_value;
  using digits = wide_digits;
  using bytes = wide_bytes;

  template <class K>
  struct kernels {
    [[gnu::target("avx2,bmi,bmi2"), gnu::flatten]] static block_scan parse_block(
        const char* p, std::size_t size, std::int32_t* out) {
      return K::template parse_series<wide_text>(p, size, out);
    }
    [[gnu::target("avx2,bmi,bmi2"), gnu::flatten]] static char* format_coordinates(
        std::span<const std::int32_t> span, std::size_t split, char* p) {
      return K::template format_coordinates<wide_text>(span, split, p);
    }
    [[gnu::target("avx2,bmi,bmi2"), gnu::flatten]] static char* format_totals(
        running_totals& totals, std::span<const std::int32_t> span, char* p) {
      return K::template format_totals<wide_text>(totals, span, p);
    }
    [[gnu::target("avx2,bmi,bmi2"), gnu::flatten]] static void walk_gaps(
        transfer_columns& columns, std::span<const std::int32_t> xs) {
      K::template walk_gaps<wide_text>(columns, xs);
    }
  };
};

}  // namespace gapcover
