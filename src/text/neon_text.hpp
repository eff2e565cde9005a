// The NEON form of the text's steps: all sixteen bytes of a window in one register, and the
// digits of two numbers in the lanes of one; in aarch64's base instruction set.
#pragma once

#include <arm_neon.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "text/block_parser.hpp"
#include "text/plain_text.hpp"

namespace gapcover {

struct vector_token_end {
  // As scalar_token_end::token_end().
  static unsigned token_end(const char* p, unsigned negative) {
    // NEON has no byte mask: narrowing each 16-bit lane by 4 bits leaves four bits a byte.
    const uint8x16_t bytes = vld1q_u8(reinterpret_cast<const std::uint8_t*>(p));
    const uint8x16_t digits = vcleq_u8(vsubq_u8(bytes, vdupq_n_u8('0')), vdupq_n_u8(9));
    const std::uint64_t nibbles =
        vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(digits), 4)), 0);
    const std::uint64_t others = (~nibbles & ~std::uint64_t{negative * 0xfu}) | (0xfull << 60);
    return static_cast<unsigned>(std::countr_zero(others)) / 4;
  }
};

// The same splits into halves, pairs and digits as eight_digits(), both numbers at once.
struct vector_digits {
  // As scalar_digits::two().
  static void two(std::uint32_t a, std::uint32_t b, std::uint64_t& da, std::uint64_t& db) {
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
  }
};

// The vector path's steps.
// The classes of 64 bytes in four 16-byte registers: four comparisons each, and the masks
// of all four gathered a bit a byte by weighting each byte's bit and adding pairs.
struct vector_bytes {
  static byte_classes classify(const char* p) {
    uint8x16_t space[4], digit[4], minus[4];
    for (unsigned q = 0; q < 4; ++q) {
      const uint8x16_t b = vld1q_u8(reinterpret_cast<const std::uint8_t*>(p) + 16 * q);
      space[q] = vorrq_u8(vceqq_u8(b, vdupq_n_u8(' ')),
                          vcleq_u8(vsubq_u8(b, vdupq_n_u8('\t')), vdupq_n_u8(4)));
      digit[q] = vcleq_u8(vsubq_u8(b, vdupq_n_u8('0')), vdupq_n_u8(9));
      minus[q] = vceqq_u8(b, vdupq_n_u8('-'));
    }
    return {bits(space), bits(digit), bits(minus)};
  }

 private:
  // A bit a byte of the four masks m (bytes 0 or 0xff), m[0]'s first byte the lowest bit.
  static std::uint64_t bits(const uint8x16_t* m) {
    static constexpr std::uint8_t kWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                                  1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t w = vld1q_u8(kWeights);
    const uint8x16_t ab = vpaddq_u8(vandq_u8(m[0], w), vandq_u8(m[1], w));
    const uint8x16_t cd = vpaddq_u8(vandq_u8(m[2], w), vandq_u8(m[3], w));
    const uint8x16_t abcd = vpaddq_u8(ab, cd);
    return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(abcd, abcd)), 0);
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
