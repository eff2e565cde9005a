// Where a number's digits end in a window of sixteen bytes: the classification that the fast
// parse waits on, in one form for each processor and a plain form that every build has.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace gapcover {

// Bytes a token_end() reads from p: all of them must be readable.
inline constexpr unsigned token_window = 16;

// The plain form: two eight-byte words tested with integer arithmetic.
struct scalar_token_end {
  // The offset from p of the first byte in p[negative, 16) that is not a digit, or 15.
  // negative is 0 or 1; token_window bytes at p must be readable.
  static unsigned token_end(const char* p, unsigned negative) {
    constexpr std::uint64_t zeros = 0x3030303030303030ull;
    const std::uint64_t others0 =
        non_digit_bytes(load8(p) ^ zeros) & ~(std::uint64_t{negative} << 7);
    const std::uint64_t others1 = non_digit_bytes(load8(p + 8) ^ zeros) | (std::uint64_t{1} << 63);
    return others0 != 0 ? static_cast<unsigned>(std::countr_zero(others0)) / 8
                        : 8 + static_cast<unsigned>(std::countr_zero(others1)) / 8;
  }

 private:
  static std::uint64_t load8(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  }
  // For d, eight bytes XOR '0': the high bit of each byte that was not a digit, that is, whose
  // value is not 0..9. Each byte is tested on its own, with no carry between bytes.
  static std::uint64_t non_digit_bytes(std::uint64_t d) {
    constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7full;
    constexpr std::uint64_t plus118 = 0x7676767676767676ull;  // 9 + 118 < 128 <= 10 + 118
    return (((d & low7) + plus118) | d) & ~low7;
  }
};

#if defined(__SSE2__) || defined(__ARM_NEON)
#define GAPCOVER_HAS_VECTOR_TOKEN_END 1
// The vector form: all sixteen bytes in one register, SSE2 on x86-64 and NEON on aarch64,
// both part of the base instruction set there.
struct vector_token_end {
  // As scalar_token_end::token_end().
  static unsigned token_end(const char* p, unsigned negative) {
#if defined(__SSE2__)
    // A byte is a digit when its value minus '0' is at most 9: one mask bit a byte.
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i above9 = _mm_subs_epu8(_mm_sub_epi8(bytes, _mm_set1_epi8('0')), _mm_set1_epi8(9));
    const auto digits =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(above9, _mm_setzero_si128())));
    return static_cast<unsigned>(std::countr_zero((~digits & ~negative) | 0x8000u));
#else
    // NEON has no byte mask: narrowing each 16-bit lane by 4 bits leaves four bits a byte.
    const uint8x16_t bytes = vld1q_u8(reinterpret_cast<const std::uint8_t*>(p));
    const uint8x16_t digits = vcleq_u8(vsubq_u8(bytes, vdupq_n_u8('0')), vdupq_n_u8(9));
    const std::uint64_t nibbles =
        vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(digits), 4)), 0);
    const std::uint64_t others = (~nibbles & ~std::uint64_t{negative * 0xfu}) | (0xfull << 60);
    return static_cast<unsigned>(std::countr_zero(others)) / 4;
#endif
  }
};
#endif

}  // namespace gapcover
