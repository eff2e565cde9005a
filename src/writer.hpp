// Buffered output of text and decimal integers to a byte sink.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "io.hpp"

namespace gapcover {

namespace detail {

// Longest decimal form of an int64: a sign and 19 digits.
inline constexpr std::size_t max_int_chars = 20;

// "00" "01" ... "99": integers are written two digits at a time, halving the divisions.
inline constexpr std::array<char, 200> digit_pairs = [] {
  std::array<char, 200> t{};
  for (std::size_t i = 0; i < 100; ++i) {
    t[2 * i] = static_cast<char>('0' + i / 10);
    t[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

// Writes the decimal digits of v (no sign) ending just before end; returns where they begin.
inline char* format_unsigned_backwards(std::uint64_t v, char* end) {
  while (v >= 100) {
    const std::uint64_t pair = v % 100;
    v /= 100;
    end -= 2;
    std::memcpy(end, digit_pairs.data() + 2 * pair, 2);
  }
  if (v >= 10) {
    end -= 2;
    std::memcpy(end, digit_pairs.data() + 2 * v, 2);
  } else {
    *--end = static_cast<char>('0' + v);
  }
  return end;
}

}  // namespace detail

// Writes v in decimal at out, with a leading '-' when negative; returns the end of what it wrote.
// out must have room for detail::max_int_chars bytes.
inline char* format_int(std::int64_t v, char* out) {
  char tmp[detail::max_int_chars];
  char* const end = tmp + sizeof tmp;
  // Negate in unsigned arithmetic so that INT64_MIN is exact.
  const std::uint64_t magnitude =
      v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  char* begin = detail::format_unsigned_backwards(magnitude, end);
  if (v < 0) *--begin = '-';
  const auto len = static_cast<std::size_t>(end - begin);
  std::memcpy(out, begin, len);
  return out + len;
}

// Collects output in the caller's buffer and hands it to the sink when the buffer fills or on
// flush(). After the first failed write nothing more is written and ok() turns false.
class writer {
 public:
  // cap must be at least detail::max_int_chars + 1; the buffer must outlive this.
  writer(byte_sink sink, char* buf, std::size_t cap)
      : sink_(sink), buf_(buf), pos_(buf), end_(buf + cap) {}

  void put(char c) {
    if (pos_ == end_) drain();
    *pos_++ = c;
  }

  void put(std::string_view s);

  // v in decimal, followed by the byte after (pass '\0' for none).
  void put_int(std::int64_t v, char after) {
    if (static_cast<std::size_t>(end_ - pos_) <= detail::max_int_chars) drain();
    pos_ = format_int(v, pos_);
    *pos_ = after;
    pos_ += after != '\0';
  }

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
