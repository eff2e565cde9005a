// Reading integers from a byte source exactly as formatted stream extraction does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "io.hpp"

namespace gapcover {

enum class read_status : unsigned char {
  ok,             // a number in the 32-bit range was read
  not_a_number,   // no digit where the number should begin; found() tells what stood there
  out_of_range,   // the digits spell a number outside int32; the value is the nearest bound
  failed_before,  // an earlier read failed, so this one failed at once and consumed nothing
  io_error,       // the source failed; error() holds its errno
};

struct read_result {
  std::int32_t value;  // 0 unless the status is ok or out_of_range
  read_status status;
};

// What found() gives when the input ended where a number should have begun.
inline constexpr int found_end_of_input = -1;

// Characters of a token that are kept for messages; longer tokens are cut.
inline constexpr std::size_t kept_token_chars = 40;

// Reads a stream of white-space-separated integers. The results, the point of the first
// failure and the bytes consumed equal those of `std::istream >> std::int32_t` in the classic
// locale, with each target zeroed before its read.
class reader {
 public:
  // Reads src through the caller's buffer [buf, buf + cap), cap >= 1, which must outlive this.
  reader(byte_source src, char* buf, std::size_t cap);

  // Skips white space (space, \t, \n, \v, \f, \r), takes an optional '+' or '-' and then every
  // digit that follows; the first other byte stays unread. After any failure, every later
  // read fails at once with failed_before.
  read_result next() {
    if (failed_) return {0, read_status::failed_before};
    const char* p = pos_;
    while (p != end_ && is_space(*p)) ++p;
    pos_ = p;
    // Fast path: a short number wholly inside the buffer with its terminator after it.
    bool negative = false;
    if (p != end_ && (*p == '-' || *p == '+')) negative = *p++ == '-';
    const char* const digits = p;
    std::uint64_t magnitude = 0;
    while (p != end_ && p - digits < kFastDigits && is_digit(*p)) {
      magnitude = magnitude * 10 + static_cast<unsigned char>(*p - '0');
      ++p;
    }
    if (p != digits && p != end_ && !is_digit(*p) &&
        magnitude <= (negative ? kMinMagnitude : kMaxMagnitude)) {
      pos_ = p;
      return {to_int(negative, magnitude), read_status::ok};
    }
    return next_slow();
  }

  // As next(), and keeps the token's first kept_token_chars characters (sign and digits) for
  // token(). Out-of-range reads keep their token in either case.
  read_result next_keeping_text() {
    if (failed_) return {0, read_status::failed_before};
    return next_slow();
  }

  // The kept text of the last token read by the slow path, and that token's full length.
  std::string_view token() const { return {token_, token_kept_}; }
  std::uint64_t token_length() const { return token_length_; }

  // After not_a_number: the byte (0..255) where the number should have begun, or
  // found_end_of_input.
  int found() const { return found_; }

  // After io_error: the source's errno.
  int error() const { return error_; }

  // Bytes consumed so far, and bytes taken from the source but not yet consumed.
  std::uint64_t consumed() const {
    return consumed_before_ + static_cast<std::uint64_t>(pos_ - buf_);
  }
  std::size_t unread() const { return static_cast<std::size_t>(end_ - pos_); }

 private:
  // Ten digits always fit in 64 bits; more go to the slow path, which saturates.
  static constexpr std::ptrdiff_t kFastDigits = 10;
  static constexpr std::uint64_t kMaxMagnitude = 2147483647u;
  static constexpr std::uint64_t kMinMagnitude = 2147483648u;

  static bool is_space(char c) {
    return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t';
  }
  static bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
  // magnitude <= kMinMagnitude when negative, <= kMaxMagnitude otherwise.
  static std::int32_t to_int(bool negative, std::uint64_t magnitude) {
    const auto m = static_cast<std::int64_t>(magnitude);
    return static_cast<std::int32_t>(negative ? -m : m);
  }

  // Byte-at-a-time read of one number, refilling as needed and keeping its text.
  read_result next_slow();
  // Makes bytes available once [pos_, end_) is empty; false at the end of input or on error.
  bool refill();
  // The read failed because the input ended or the source failed.
  read_result fail_at_end();
  read_result fail(read_status status, std::int32_t value) {
    failed_ = true;
    return {value, status};
  }
  void keep(char c) {
    if (token_kept_ < kept_token_chars) token_[token_kept_++] = c;
    ++token_length_;
  }

  byte_source src_;
  char* buf_;
  std::size_t cap_;
  const char* pos_;                    // next unconsumed byte in [buf_, end_)
  const char* end_;                    // end of the bytes the last refill brought
  std::uint64_t consumed_before_ = 0;  // bytes of the buffers that earlier refills replaced
  bool eof_ = false;
  bool failed_ = false;
  int error_ = 0;
  int found_ = 0;
  char token_[kept_token_chars] = {};
  std::size_t token_kept_ = 0;
  std::uint64_t token_length_ = 0;
};

}  // namespace gapcover
