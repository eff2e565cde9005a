// The AVX-512 family, for x86-64 processors that have AVX-512 with its byte instructions (BW,
// VL, VBMI and VBMI2; not in the base instruction set, so chosen at run time): the digits of
// eight numbers split at once, and their text put together by permutations of bytes. A
// stretch of line 1, whose values share a digit count, takes one table of places for that
// count; line 2's totals, eight at a time, take that table too where the eight share a digit
// count, as totals near one another mostly do, and else are each laid out in a 16-byte lane
// (sign, ten digit places, space), their leading zeros squeezed out by one compression. So no
// value's length is found, nor its place, by a step of its own. The classes of a parse step's 64
// bytes are found in one register; the rest of the parse is the AVX2 family's.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "text/avx2_text.hpp"
#include "text/block_parser.hpp"
#include "totals/running_totals.hpp"
#include "totals/transfer.hpp"

// GCC 12 takes the undefined registers inside its own 512-bit intrinsics for uninitialized
// values of ours.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace gapcover {

namespace detail {
// Bytes from..to - 1 of each of the four 16-byte lanes of a 64-byte register, as a mask.
constexpr std::uint64_t lane_bytes(unsigned from, unsigned to) {
  std::uint64_t m = 0;
  for (unsigned j = 0; j < 4; ++j) {
    for (unsigned k = from; k < to; ++k) m |= std::uint64_t{1} << (16 * j + k);
  }
  return m;
}

// c, which the compiler may no longer take for a constant: it would turn a multiplication by
// it into a longer chain of shifts and additions, each as dear as the multiplication, and
// make the constant again at each use rather than keep it in a register.
[[gnu::target(
    "avx2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")]] inline __m512i
opaque(__m512i c) {
  asm("" : "+v"(c));
  return c;
}
}  // namespace detail

// Eight numbers' text at once. Made once for a span of numbers: it holds the constants of
// the digits' splits in registers, which the compiler would otherwise make again for every
// eight, each a broadcast on the port that the permutations need.
struct lane_format {
  [[gnu::target(
      "avx2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")]] lane_format()
      : high_magic_(detail::opaque(_mm512_set1_epi64(kHighMagic))),
        e8_(detail::opaque(_mm512_set1_epi64(100000000))),
        over_e4_(detail::opaque(_mm512_set1_epi32(static_cast<int>(0xd1b71759u)))),
        e4_(detail::opaque(_mm512_set1_epi32(10000))),
        over_e2_(detail::opaque(_mm512_set1_epi16(5243))),
        e2_(detail::opaque(_mm512_set1_epi16(100))),
        over_e1_(detail::opaque(_mm512_set1_epi16(6554))),
        e1_(detail::opaque(_mm512_set1_epi16(10))),
        over_e1_high_(detail::opaque(_mm512_set1_epi64(103))),
        e1_high_(detail::opaque(_mm512_set1_epi64(10))) {}

  // Writes the first n (1 to 8) of the magnitudes v[0, 8) in decimal, each with a '-' before
  // it when minus and a space after, at p; returns the end. Eight are stored in two whole
  // 64-byte words, which the room of widest_value_chars a value and 2 * max_value_chars more
  // holds (output/line_format.hpp); fewer touch nothing past their end.
  template <bool minus>
  [[gnu::target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")]] char*
  eight(__m256i v, unsigned n, char* p) const {
    const split s = split_digits(v);
    const unsigned first = n < 4 ? n : 4;
    p = put<minus>(s.digits, s.top, _mm512_load_si512(kPlaces[0].data()), first, n == 8, p);
    if (n > 4) {
      p = put<minus>(s.digits, s.top, _mm512_load_si512(kPlaces[1].data()), n - 4, n == 8, p);
    }
    return p;
  }

  // A digit count that eight magnitudes may share: len (0 for none yet) and its values,
  // [least, most], in every lane.
  struct shared_width {
    unsigned len = 0;
    __m256i least, most;
  };
  // Writes the eight magnitudes v[0, 8) as eight() does: at a fixed width where they share
  // a digit count, as totals near one another mostly do. w is the count that the eight
  // before shared, tried first; else their first one's, which w then keeps.
  [[gnu::target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")]] char*
  eight_near(__m256i v, shared_width& w, char* p) const {
    if (w.len != 0 && within(v, w)) return fixed<false>(v, w.len, 8, p);
    const auto first = static_cast<std::uint32_t>(_mm256_cvtsi256_si32(v));
    w.len = static_cast<unsigned>(std::max(1, decimal_digits(first)));
    w.least = _mm256_set1_epi32(static_cast<int>(w.len == 1 ? 0 : kPowersOf10[w.len - 1]));
    w.most = _mm256_set1_epi32(
        static_cast<int>(w.len == 10 ? ~std::uint32_t{0} : kPowersOf10[w.len] - 1));
    return within(v, w) ? fixed<false>(v, w.len, 8, p) : eight<false>(v, 8, p);
  }

  // Writes the first n (1 to 8) of the magnitudes v[0, 8), all of len digits (1 to 10), in
  // decimal at a fixed width, each with a '-' before it when minus and a space after, at p;
  // returns the end. Eight are stored in two whole 64-byte words, as eight() stores them;
  // fewer touch nothing past their end.
  template <bool minus>
  [[gnu::target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")]] char*
  fixed(__m256i v, unsigned len, unsigned n, char* p) const {
    const split s = split_digits(v);
    // The sign and the space are among top's bytes, less '0', so that one addition makes
    // every byte its character.
    const __m512i top = _mm512_or_si512(s.top, _mm512_set1_epi64(kTopMarks));
    const places_table& places = kFixedPlaces[minus][len];
    const __m512i zeros = _mm512_set1_epi8('0');
    const __m512i low = _mm512_add_epi8(
        _mm512_permutex2var_epi8(s.digits, _mm512_load_si512(places[0].data()), top), zeros);
    const __m512i high = _mm512_add_epi8(
        _mm512_permutex2var_epi8(s.digits, _mm512_load_si512(places[1].data()), top), zeros);
    const unsigned bytes = n * (len + (minus ? 2 : 1));
    if (n == 8) {
      _mm512_storeu_si512(p, low);
      _mm512_storeu_si512(p + 64, high);
    } else {
      _mm512_mask_storeu_epi8(p, _bzhi_u64(~std::uint64_t{0}, bytes), low);
      if (bytes > 64) {
        _mm512_mask_storeu_epi8(p + 64, _bzhi_u64(~std::uint64_t{0}, bytes - 64), high);
      }
    }
    return p + bytes;
  }

 private:
  static constexpr std::uint32_t kPowersOf10[10] = {
      1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
  // Whether every lane of v lies within w's values.
  [[gnu::target(
      "avx2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")]] static bool
  within(__m256i v, const shared_width& w) {
    return (_mm256_cmpge_epu32_mask(v, w.least) & _mm256_cmple_epu32_mask(v, w.most)) == 0xff;
  }
  // The decimal digits of x, 0 for 0.
  static int decimal_digits(std::uint32_t x) {
    const int t = (std::bit_width(x) * 1233) >> 12;  // floor(log10(x)) or one more
    return t + (x >= kPowersOf10[t] ? 1 : 0);
  }

  // The digits of eight magnitudes, a 64-bit lane each: the eight low ones, the first at the
  // lane's lowest byte, and the two above them (at most 42) in the lane's two lowest bytes.
  struct split {
    __m512i digits, top;
  };
  [[gnu::target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")]] split
  split_digits(__m256i v) const {
    // In 64-bit lanes: v / 10^8 = v * kHighMagic >> 58, exact for every 32-bit v (the
    // magic's excess, times v, stays below 2^58 / 10^8), and the eight digits below.
    const __m512i x = _mm512_cvtepu32_epi64(v);
    const __m512i high = _mm512_srli_epi64(_mm512_mul_epu32(x, high_magic_), 58);
    const __m512i low = _mm512_sub_epi64(x, _mm512_mul_epu32(high, e8_));
    // The low digits by wide_digits::four's splits.
    const __m512i q = _mm512_srli_epi64(_mm512_mul_epu32(low, over_e4_), 45);
    const __m512i r = _mm512_sub_epi32(low, _mm512_mul_epu32(q, e4_));
    const __m512i y0 = _mm512_or_si512(q, _mm512_slli_epi64(r, 32));
    const __m512i h = _mm512_srli_epi16(_mm512_mulhi_epu16(y0, over_e2_), 3);
    const __m512i l = _mm512_sub_epi16(y0, _mm512_mullo_epi16(h, e2_));
    const __m512i y = _mm512_or_si512(h, _mm512_slli_epi32(l, 16));
    const __m512i t = _mm512_mulhi_epu16(y, over_e1_);
    const __m512i o = _mm512_sub_epi16(y, _mm512_mullo_epi16(t, e1_));
    // high / 10 = high * 103 >> 10 below 69.
    const __m512i tens = _mm512_srli_epi64(_mm512_mullo_epi16(high, over_e1_high_), 10);
    const __m512i ones = _mm512_sub_epi64(high, _mm512_mullo_epi16(tens, e1_high_));
    return {_mm512_or_si512(t, _mm512_slli_epi16(o, 8)),
            _mm512_or_si512(tens, _mm512_slli_epi64(ones, 8))};
  }

  // Writes the first n (1 to 4) of the four numbers whose bytes `places` picks from digits
  // and top, as eight() does; whole when a whole 64-byte word may be stored.
  template <bool minus>
  [[gnu::target(
      "avx2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")]] static char*
  put(__m512i digits, __m512i top, __m512i places, unsigned n, bool whole, char* p) {
    // Lane j of 16 bytes: the sign's place, the ten digits, the space and four unused.
    const __m512i placed = _mm512_permutex2var_epi8(digits, places, top);
    // Leading zeros: in each lane, the digit places below its first digit that is not 0 (the
    // last always stays). With a bit for each digit that stays, x - kFirstDigits clears a
    // lane's lowest such bit and sets those below it, and never borrows from the lane above.
    const std::uint64_t x64 = (_mm512_test_epi8_mask(placed, placed) & kDigitPlaces) | kLastDigits;
    const std::uint64_t dropped = (x64 - kFirstDigits) & ~x64;
    std::uint64_t kept = (kDigitPlaces & ~dropped) | kSpaces | (minus ? kSigns : 0);
    kept &= _bzhi_u64(~std::uint64_t{0}, 16 * n);
    const __m512i text =
        _mm512_mask_blend_epi8(kSpaces | kSigns, _mm512_add_epi8(placed, _mm512_set1_epi8('0')),
                               _mm512_load_si512(kMarks.data()));
    const auto bytes = static_cast<unsigned>(_mm_popcnt_u64(kept));
    const __m512i packed = _mm512_maskz_compress_epi8(kept, text);
    if (whole) {
      _mm512_storeu_si512(p, packed);
    } else {
      _mm512_mask_storeu_epi8(p, _bzhi_u64(~std::uint64_t{0}, bytes), packed);
    }
    return p + bytes;
  }

  // ceil(2^58 / 10^8).
  static constexpr long long kHighMagic = 2882303762;
  // The splits' multipliers and divisors: by 10^8 in 64-bit lanes, by 10^4 in 32-bit ones,
  // by 100 and 10 in 16-bit ones, and the high part's by 10 in 64-bit ones.
  __m512i high_magic_, e8_, over_e4_, e4_, over_e2_, e2_, over_e1_, e1_, over_e1_high_, e1_high_;
  // Byte k of each 16-byte lane: 0 the sign, 1 and 2 the high part's digits, 3 to 10 the
  // low eight, 11 the space.
  static constexpr std::uint64_t kSigns = detail::lane_bytes(0, 1);
  static constexpr std::uint64_t kDigitPlaces = detail::lane_bytes(1, 11);
  static constexpr std::uint64_t kFirstDigits = detail::lane_bytes(1, 2);
  static constexpr std::uint64_t kLastDigits = detail::lane_bytes(10, 11);
  static constexpr std::uint64_t kSpaces = detail::lane_bytes(11, 12);
  // Where each byte of the lanes comes from in (digits, top), 0-63 and 64-127, for the
  // first four numbers and for the last four: number j's low digits are bytes 8j..8j+7 of
  // digits, its high digits bytes 8j and 8j + 1 of top; the sign, the space and the unused
  // bytes take a zero byte (one of top's unused ones).
  alignas(64) static constexpr std::array<std::array<std::uint8_t, 64>, 2> kPlaces = [] {
    std::array<std::array<std::uint8_t, 64>, 2> t{};
    for (unsigned half = 0; half < 2; ++half) {
      for (unsigned lane = 0; lane < 4; ++lane) {
        const unsigned j = 4 * half + lane;
        for (unsigned k = 0; k < 16; ++k) {
          unsigned from = 64 + 8 * j + 7;
          if (k == 1 || k == 2) from = 64 + 8 * j + (k - 1);
          if (k >= 3 && k <= 10) from = 8 * j + (k - 3);
          t[half][16 * lane + k] = static_cast<std::uint8_t>(from);
        }
      }
    }
    return t;
  }();
  // The sign and the space at their places.
  alignas(64) static constexpr std::array<char, 64> kMarks = [] {
    std::array<char, 64> t{};
    for (unsigned j = 0; j < 4; ++j) {
      t[16 * j] = '-';
      t[16 * j + 11] = ' ';
    }
    return t;
  }();
  // top's unused bytes 2 and 3 of a lane: '-' and ' ', less '0' (mod 256).
  static constexpr long long kTopMarks = 0x00000000f0fd0000;
  // For a fixed width, with (kFixedPlaces[1][len]) and without a sign: where each of the 128
  // bytes of eight numbers' text comes from in (digits, top | kTopMarks), 0-63 and 64-127.
  // Number j takes bytes [j * width, (j + 1) * width): its sign, its len digits (the last len
  // of its ten) and its space.
  using places_table = std::array<std::array<std::uint8_t, 64>, 2>;
  alignas(64) static constexpr std::array<std::array<places_table, 11>, 2> kFixedPlaces = [] {
    std::array<std::array<places_table, 11>, 2> t{};
    for (unsigned minus = 0; minus < 2; ++minus) {
      for (unsigned len = 1; len <= 10; ++len) {
        const unsigned width = len + minus + 1;
        for (unsigned k = 0; k < 128; ++k) {
          const unsigned j = k / width, at = k % width;
          unsigned from = 64 + 7;  // past the text: a zero byte
          if (j < 8) {
            if (minus != 0 && at == 0) {
              from = 64 + 8 * j + 2;
            } else if (at == width - 1) {
              from = 64 + 8 * j + 3;
            } else {
              const unsigned digit = 10 - len + (at - minus);  // of the ten
              from = digit < 2 ? 64 + 8 * j + digit : 8 * j + (digit - 2);
            }
          }
          t[minus][len][k / 64][k % 64] = static_cast<std::uint8_t>(from);
        }
      }
    }
    return t;
  }();
};

// The classes of 64 bytes in one 64-byte register, each class a comparison's mask. Made once
// for a block: it holds the comparisons' constants in registers, which the compiler would
// otherwise make again for every 64 bytes.
struct wide512_bytes {
  [[gnu::target(
      "avx2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")]] wide512_bytes()
      : space_(detail::opaque(_mm512_set1_epi8(' '))),
        tab_(detail::opaque(_mm512_set1_epi8('\t'))),
        four_(detail::opaque(_mm512_set1_epi8(4))),
        zero_(detail::opaque(_mm512_set1_epi8('0'))),
        nine_(detail::opaque(_mm512_set1_epi8(9))),
        minus_(detail::opaque(_mm512_set1_epi8('-'))) {}

  [[gnu::target(
      "avx2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")]] byte_classes
  classify(const char* p) const {
    const __m512i c = _mm512_loadu_si512(p);
    // White space is ' ' or '\t' to '\r'; a digit '0' to '9': each a range below 256.
    const std::uint64_t blank =
        _mm512_cmpeq_epi8_mask(c, space_) | _mm512_cmple_epu8_mask(_mm512_sub_epi8(c, tab_), four_);
    const std::uint64_t digits = _mm512_cmple_epu8_mask(_mm512_sub_epi8(c, zero_), nine_);
    return {blank, digits, _mm512_cmpeq_epi8_mask(c, minus_)};
  }

 private:
  __m512i space_, tab_, four_, zero_, nine_, minus_;
};

// A token's value with its sign, in the vector as the AVX2 form finds it, the negation masked
// by the comparison that finds the '-': two steps in place of that form's four.
struct wide512_token_value : wide_token_value {
  // The value of the token of width bytes (1 to max_digits + 1: a '-', if any, and at most
  // max_digits digits) at p; 16 bytes at p must be readable.
  [[gnu::target(
      "avx2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")]] static std::int64_t
  signed_value(const char* p, unsigned width) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i m = magnitude(bytes, width);
    // The mask's lowest bit, the first byte's, picks the first 64-bit lane.
    const auto minus = static_cast<__mmask8>(_mm_cmpeq_epi8_mask(bytes, _mm_set1_epi8('-')));
    return _mm_cvtsi128_si64(_mm_mask_sub_epi64(m, minus, _mm_setzero_si128(), m));
  }
};

// A stretch of line 1's values of one digit count, eight at a time at a fixed width.
struct lane_stretch {
  // Writes the values of batch, all below 0 when minus and all of len digits (1 to 10), each
  // followed by a space, at p; returns the end.
  template <bool minus>
  [[gnu::target(
      "avx2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")]] static char*
  write(std::span<const std::int32_t> batch, std::size_t len, char* p) {
    const auto digits = static_cast<unsigned>(len);
    const lane_format format;
    std::size_t i = 0;
    for (; i + 8 <= batch.size(); i += 8) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(batch.data() + i));
      p = format.fixed<minus>(magnitude<minus>(x), digits, 8, p);
    }
    if (i < batch.size()) {
      const auto n = static_cast<unsigned>(batch.size() - i);
      const __m256i x =
          _mm256_maskz_loadu_epi32(static_cast<__mmask8>((1u << n) - 1), batch.data() + i);
      p = format.fixed<minus>(magnitude<minus>(x), digits, n, p);
    }
    return p;
  }

 private:
  // The magnitudes of x, negated when minus in unsigned arithmetic (INT32_MIN is exact).
  template <bool minus>
  [[gnu::target(
      "avx2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")]] static __m256i
  magnitude(__m256i x) {
    return minus ? _mm256_sub_epi32(_mm256_setzero_si256(), x) : x;
  }
};

// The gaps of a span walked in eight lanes at once, each lane over an eighth of it in turn:
// both columns of each eighth's transfer (transfer_columns) in eight 64-bit lanes, then the
// eight transfers applied in order to the walk's columns. The (min, +) steps are exact, so
// the transfer is the one a walk one gap at a time finds.
struct lane_walk {
  // Lanes, and the fewest values a span walked in lanes has: below it, setting the lanes up
  // and joining their transfers cost more than the steps they save.
  static constexpr std::size_t kLanes = 8;
  static constexpr std::size_t kLanesFrom = 256;

  // Walks the gaps of xs (ascending, none below columns.last) into columns.
  [[gnu::target(
      "avx2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")]] static void
  walk(transfer_columns& columns, std::span<const std::int32_t> xs) {
    if (xs.size() < kLanesFrom) {
      columns.push(xs);
      return;
    }
    // Lane k takes x[k * len, (k + 1) * len), len a multiple of eight, its first gap from
    // the value before; the rest is walked one gap at a time afterwards.
    const std::size_t len = xs.size() / (kLanes * kLanes) * kLanes;
    const std::int32_t* const x = xs.data();
    __m256i before =
        _mm256_setr_epi32(columns.last, x[len - 1], x[2 * len - 1], x[3 * len - 1], x[4 * len - 1],
                          x[5 * len - 1], x[6 * len - 1], x[7 * len - 1]);
    // Each lane's two columns: (b[i], b[i-1]) from (0, never) and from (never, 0).
    const __m512i never = _mm512_set1_epi64(detail::kNever);
    __m512i cur0 = _mm512_setzero_si512(), prev0 = never;
    __m512i cur1 = never, prev1 = _mm512_setzero_si512();
    for (std::size_t t = 0; t < len; t += kLanes) {
      __m256i r[kLanes];
      for (std::size_t k = 0; k < kLanes; ++k) {
        r[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k * len + t));
      }
      transpose(r);  // r[u]: lane k's value t + u
      for (std::size_t u = 0; u < kLanes; ++u) {
        // Ascending, so the difference of two 32-bit values is their gap in unsigned 32 bits.
        const __m512i gap = _mm512_cvtepu32_epi64(_mm256_sub_epi32(r[u], before));
        before = r[u];
        const __m512i next0 = _mm512_add_epi64(_mm512_min_epi64(cur0, prev0), gap);
        const __m512i next1 = _mm512_add_epi64(_mm512_min_epi64(cur1, prev1), gap);
        prev0 = cur0;
        cur0 = next0;
        prev1 = cur1;
        cur1 = next1;
      }
    }
    alignas(64) std::int64_t m[4][kLanes];
    _mm512_store_si512(m[0], cur0);
    _mm512_store_si512(m[1], cur1);
    _mm512_store_si512(m[2], prev0);
    _mm512_store_si512(m[3], prev1);
    // The walk's two columns, each taken through the eight transfers in order.
    detail::state c0 = columns.cur0, p0 = columns.prev0;
    detail::state c1 = columns.coupled ? c0 + columns.offset : columns.cur1;
    detail::state p1 = columns.coupled ? p0 + columns.offset : columns.prev1;
    for (std::size_t k = 0; k < kLanes; ++k) {
      const transfer t{{m[0][k], m[1][k], m[2][k], m[3][k]}};
      t.apply(c0, p0);
      t.apply(c1, p1);
    }
    columns.cur0 = c0;
    columns.prev0 = p0;
    columns.cur1 = c1;
    columns.prev1 = p1;
    columns.coupled = false;  // the walk on finds it again
    columns.last = x[kLanes * len - 1];
    columns.push(xs.subspan(kLanes * len));
  }

 private:
  // Transposes the 8 x 8 values of r: r[u]'s value k becomes r[k]'s value u.
  [[gnu::target(
      "avx2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")]] static void
  transpose(__m256i (&r)[kLanes]) {
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
  }
};

// The AVX-512 family: the AVX2 family's steps but for the classes of a block's bytes, found
// in one register; line 1's stretches of one digit count eight values at a time at a fixed
// width, and line 2's totals eight at a time, at a fixed width or their lengths squeezed
// out, found two a step of the recurrence.
struct wide512_text : wide_text {
  using value = wide512_token_value;
  using bytes = wide512_bytes;
  using stretch = lane_stretch;

  template <class K>
  struct kernels {
    [[gnu::target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt"),
      gnu::flatten]] static block_scan
    parse_block(const char* p, std::size_t size, std::int32_t* out) {
      return K::template parse_series<wide512_text>(p, size, out);
    }
    [[gnu::target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt"),
      gnu::flatten]] static char*
    format_coordinates(std::span<const std::int32_t> span, std::size_t split, char* p) {
      return K::template format_coordinates<wide512_text>(span, split, p);
    }
    [[gnu::target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt"),
      gnu::flatten]] static char*
    format_totals(running_totals& totals, std::span<const std::int32_t> span, char* p) {
      // The recurrence's state in registers: the text written could alias the caller's.
      running_totals t = totals;
      // Whole eights, whose count the compiler knows, then the rest.
      std::size_t i = 0;
      const lane_format format;
      lane_format::shared_width width;
      for (; i + 8 <= span.size(); i += 8) {
        std::int64_t v[8];
        for (std::size_t j = 0; j < 8; j += 2) {
          t.push_two(span[i + j], span[i + j + 1], v[j], v[j + 1]);
        }
        p = format.eight_near(_mm256_setr_epi32(static_cast<int>(v[0]), static_cast<int>(v[1]),
                                                static_cast<int>(v[2]), static_cast<int>(v[3]),
                                                static_cast<int>(v[4]), static_cast<int>(v[5]),
                                                static_cast<int>(v[6]), static_cast<int>(v[7])),
                              width, p);
      }
      if (i < span.size()) {
        int v[8] = {};
        const std::size_t n = span.size() - i;
        for (std::size_t j = 0; j < n; ++j) v[j] = static_cast<int>(t.push(span[i + j]));
        p = format.eight<false>(_mm256_setr_epi32(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]),
                                static_cast<unsigned>(n), p);
      }
      totals = t;
      return p;
    }
    [[gnu::target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt"),
      gnu::flatten]] static void
    walk_gaps(transfer_columns& columns, std::span<const std::int32_t> xs) {
      lane_walk::walk(columns, xs);
    }
  };
};

}  // namespace gapcover

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
