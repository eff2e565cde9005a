// The plain form of the text's steps that a vector unit speeds up, in integer arithmetic
// only: where a token's digits end, and the digits of numbers below 10^8. Every build has it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace gapcover {

// Bytes a token_end() reads from p: all of them must be readable.
inline constexpr unsigned token_window = 16;

// The eight bytes at p as one word, the first in its lowest byte on a little-endian machine.
inline std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The white space (' ', and \t \n \v \f \r: the bytes 9 to 13), the digits and the minus
// signs of 64 bytes of text, a bit a byte, the first byte's the lowest: what a family's
// classify() finds for the series parser (text/kernels.hpp).
struct byte_classes {
  std::uint64_t blank, digits, signs;
};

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
  // For d, eight bytes XOR '0': the high bit of each byte that was not a digit, that is, whose
  // value is not 0..9. Each byte is tested on its own, with no carry between bytes.
  static std::uint64_t non_digit_bytes(std::uint64_t d) {
    constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7full;
    constexpr std::uint64_t plus118 = 0x7676767676767676ull;  // 9 + 118 < 128 <= 10 + 118
    return (((d & low7) + plus118) | d) & ~low7;
  }
};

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

// The plain family: its steps, by the names the reader and the kernels use, and the kernels of
// text/kernels.hpp (K) on them.
struct plain_text {
  using scan = scalar_token_end;
  using digits = scalar_digits;
  template <class K>
  using kernels = typename K::template on<plain_text>;
};

}  // namespace gapcover
