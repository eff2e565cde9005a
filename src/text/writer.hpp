// Buffered output of text and decimal integers to a byte sink.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sys/fast_paths.hpp"
#include "sys/io.hpp"
#include "text/fast_path.hpp"
#include "text/plain_text.hpp"

namespace gapcover {

namespace detail {

// "00" "01" ... "99", for writing integers two digits at a time.
inline constexpr std::array<char, 200> digit_pairs = [] {
  std::array<char, 200> t{};
  for (std::size_t i = 0; i < 100; ++i) {
    t[2 * i] = static_cast<char>('0' + i / 10);
    t[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

inline constexpr std::uint64_t ascii_zeros = 0x3030303030303030ull;

inline void store8(char* out, std::uint64_t w) {
  std::memcpy(out, &w, sizeof w);
}

// Writes the digits of v at out, which must have 10 bytes of room; returns their end.
inline char* format_u32_plain(std::uint32_t v, char* out) {
  char tmp[10];
  char* begin = tmp + sizeof tmp;
  while (v >= 100) {
    begin -= 2;
    std::memcpy(begin, digit_pairs.data() + 2 * (v % 100), 2);
    v /= 100;
  }
  if (v >= 10) {
    begin -= 2;
    std::memcpy(begin, digit_pairs.data() + 2 * v, 2);
  } else {
    *--begin = static_cast<char>('0' + v);
  }
  const auto len = static_cast<std::size_t>(tmp + sizeof tmp - begin);
  std::memcpy(out, begin, len);
  return out + len;
}

// Writes v at out given d = eight_digits(v % 10^8); returns the end. The length is branched
// on: measured against branch-free forms and against pairs lifted from a fixed-point
// fraction, this is the fastest, as the values come sorted and the branches are predicted.
inline char* format_with_digits(std::uint32_t v, std::uint64_t d, char* out) {
  static_assert(std::endian::native == std::endian::little);
  if (v < 100000000) {
    // Leading zero digits are the low zero bytes; v = 0 keeps its one digit.
    const int zeros = v == 0 ? 7 : std::countr_zero(d) / 8;
    store8(out, (d >> (8 * zeros)) + ascii_zeros);
    return out + 8 - zeros;
  }
  const std::uint32_t high = v / 100000000;  // 1 .. 42
  if (high >= 10) {
    std::memcpy(out, digit_pairs.data() + 2 * high, 2);
    out += 2;
  } else {
    *out++ = static_cast<char>('0' + high);
  }
  store8(out, d + ascii_zeros);
  return out + 8;
}

}  // namespace detail

// Room that the formatting functions may touch past out: they store whole 8-byte words.
inline constexpr std::size_t format_room = 16;

// Writes the decimal digits of v at out (format_room bytes of room); returns their end.
inline char* format_u32(std::uint32_t v, char* out) {
  if constexpr (!fast_paths) return detail::format_u32_plain(v, out);
  return detail::format_with_digits(v, eight_digits(v % 100000000), out);
}

// Writes a and b in decimal, each followed by a space and with a '-' before each when
// minus, at out (room for two values, 2 * (format_room + 2) bytes). Two at a time, their
// digits come faster. Text is one of the paths of text/fast_path.hpp.
template <class Text, bool minus = false>
inline char* format_two(std::uint32_t a, std::uint32_t b, char* out) {
  if constexpr (fast_paths) {
    std::uint64_t da, db;
    Text::digits::two(a % 100000000, b % 100000000, da, db);
    if constexpr (minus) *out++ = '-';
    out = detail::format_with_digits(a, da, out);
    *out++ = ' ';
    if constexpr (minus) *out++ = '-';
    out = detail::format_with_digits(b, db, out);
  } else {
    if constexpr (minus) *out++ = '-';
    out = format_u32(a, out);
    *out++ = ' ';
    if constexpr (minus) *out++ = '-';
    out = format_u32(b, out);
  }
  *out++ = ' ';
  return out;
}

// Writes v in decimal, with a leading '-' when negative, at out (format_room bytes of room).
inline char* format_i32(std::int32_t v, char* out) {
  *out = '-';
  // Negate in unsigned arithmetic so that INT32_MIN is exact.
  const std::uint32_t magnitude =
      v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
  return format_u32(magnitude, out + (v < 0));
}

// Collects output in the caller's buffer and hands it to the sink when the buffer fills or on
// flush(). After the first failed write nothing more is written and ok() turns false.
class writer {
 public:
  // cap must be more than format_room + 2; the buffer must outlive the writer.
  writer(byte_sink sink, char* buf, std::size_t cap)
      : sink_(sink), buf_(buf), pos_(buf), end_(buf + cap) {}

  // Room for `bytes` bytes (at most the buffer's size) at once: returns where they go. The
  // caller writes there and hands the end of what it wrote to commit().
  char* reserve(std::size_t bytes) {
    if (static_cast<std::size_t>(end_ - pos_) < bytes) drain();
    return pos_;
  }
  void commit(char* end) { pos_ = end; }

  // Writes [p, p + len) after what is buffered, without copying it. Returns ok().
  bool write(const char* p, std::size_t len) {
    drain();
    if (error_ == 0) error_ = write_all(sink_, p, len);
    return ok();
  }
  // The buffer's size: the most reserve() gives at once.
  std::size_t capacity() const { return static_cast<std::size_t>(end_ - buf_); }

  // Writes out everything buffered. Returns ok().
  bool flush() {
    drain();
    return ok();
  }

  bool ok() const { return error_ == 0; }
  // The errno of the failed write, or 0.
  int error() const { return error_; }

 private:
  void drain();

  byte_sink sink_;
  char* buf_;
  char* pos_;
  char* end_;
  int error_ = 0;
};

}  // namespace gapcover
