// The decimal digits of numbers below 10^8 as byte values, one number at a time or two at
// once: the step of formatting that a vector unit speeds up, in one form for each processor
// and a plain form that every build has.
#pragma once

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace gapcover {

// The eight decimal digits of v < 10^8 as values 0..9 in the bytes of a word, the first digit
// in the lowest byte (the first in memory on a little-endian machine). Splits v into two
// halves of four digits, each of those into two pairs and each pair into two digits, all
// lanes at once, with multiply-shifts in place of divisions.
inline std::uint64_t eight_digits(std::uint32_t v) {
  const std::uint64_t x = (v / 10000) | (std::uint64_t{v % 10000} << 32);
  // x / 100 in both 32-bit lanes: exact for lanes below 43690.
  const std::uint64_t hundreds = ((x * 10486) >> 20) & 0x0000007f0000007full;
  const std::uint64_t y = hundreds | ((x - hundreds * 100) << 16);
  // y / 10 in all four 16-bit lanes: exact for lanes below 179.
  const std::uint64_t tens = ((y * 103) >> 10) & 0x000f000f000f000full;
  return tens | ((y - tens * 10) << 8);
}

// The plain form: eight_digits() of each.
struct scalar_digits {
  // eight_digits() of a and of b, both below 10^8, into da and db.
  static void two(std::uint32_t a, std::uint32_t b, std::uint64_t& da, std::uint64_t& db) {
    da = eight_digits(a);
    db = eight_digits(b);
  }
};

#if defined(__SSE2__) || defined(__ARM_NEON)
#define GAPCOVER_HAS_VECTOR_DIGITS 1
// The vector form: both numbers in the lanes of one register, with the same splits into
// halves, pairs and digits; SSE2 on x86-64 and NEON on aarch64, both part of the base
// instruction set there.
struct vector_digits {
  // As scalar_digits::two().
  static void two(std::uint32_t a, std::uint32_t b, std::uint64_t& da, std::uint64_t& db) {
#if defined(__SSE2__)
    const __m128i v = _mm_set_epi64x(b, a);
    // v / 10000 = v * 0xd1b71759 >> 45, exact for every 32-bit v.
    const __m128i q =
        _mm_srli_epi64(_mm_mul_epu32(v, _mm_set1_epi32(static_cast<int>(0xd1b71759u))), 45);
    const __m128i r = _mm_sub_epi32(v, _mm_mul_epu32(q, _mm_set1_epi32(10000)));
    const __m128i x = _mm_or_si128(q, _mm_slli_epi64(r, 32));  // four digits a 32-bit lane
    // x / 100 = x * 5243 >> 19 in 16-bit lanes, exact below 43699.
    const __m128i h = _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(5243)), 3);
    const __m128i l = _mm_sub_epi16(x, _mm_mullo_epi16(h, _mm_set1_epi16(100)));
    const __m128i y = _mm_or_si128(h, _mm_slli_epi32(l, 16));  // two digits a 16-bit lane
    // y / 10 = y * 6554 >> 16, exact below 16389.
    const __m128i t = _mm_mulhi_epu16(y, _mm_set1_epi16(6554));
    const __m128i o = _mm_sub_epi16(y, _mm_mullo_epi16(t, _mm_set1_epi16(10)));
    const __m128i d = _mm_or_si128(t, _mm_slli_epi16(o, 8));  // one digit a byte
    da = static_cast<std::uint64_t>(_mm_cvtsi128_si64(d));
    db = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(d, d)));
#else
    const uint32x2_t v = vset_lane_u32(b, vdup_n_u32(a), 1);
    // v / 10000 = v * 0xd1b71759 >> 45, exact for every 32-bit v.
    const uint32x2_t q = vmovn_u64(vshrq_n_u64(vmull_u32(v, vdup_n_u32(0xd1b71759u)), 45));
    const uint32x2_t r = vmls_u32(v, q, vdup_n_u32(10000));
    // Four digits a 32-bit lane: a's two halves, then b's.
    const uint32x2x2_t halves = vzip_u32(q, r);
    const uint32x4_t x = vcombine_u32(halves.val[0], halves.val[1]);
    // x / 100 = x * 5243 >> 19, exact below 43699; the remainder into the upper 16 bits.
    const uint32x4_t h = vshrq_n_u32(vmulq_n_u32(x, 5243), 19);
    const uint16x8_t y = vreinterpretq_u16_u32(vsliq_n_u32(h, vmlsq_n_u32(x, h, 100), 16));
    // y / 10 = y * 103 >> 10, exact below 179; the remainder into the upper byte.
    const uint16x8_t t = vshrq_n_u16(vmulq_n_u16(y, 103), 10);
    const uint64x2_t d = vreinterpretq_u64_u16(vsliq_n_u16(t, vmlsq_n_u16(y, t, 10), 8));
    da = vgetq_lane_u64(d, 0);
    db = vgetq_lane_u64(d, 1);
#endif
  }
};
#endif

#if defined(__x86_64__) && defined(GAPCOVER_HAS_VECTOR_DIGITS)
#define GAPCOVER_HAS_WIDE_DIGITS 1
// The wide form, for x86-64 processors that have AVX2 (not part of the base instruction set,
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
#endif

}  // namespace gapcover
