// The value of a number's digits in a window of sixteen bytes, in one step: the wide path's
// form of what the reader's fast parse otherwise does eight digits at a time in a 64-bit word.
#pragma once

#include <array>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace gapcover {

#if defined(__x86_64__)
#define GAPCOVER_HAS_WIDE_TOKEN_VALUE 1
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
#endif

}  // namespace gapcover
