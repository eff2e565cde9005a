/*
 * Refills the reader's buffer and parses one number byte by byte, for tokens the inline fast parse
 * leaves alone. next_slow() calls refill() whenever pos_ meets end_, so a token may span buffers.
 * End of input and source errors are sticky, and fail() makes later reads fail at once.
 */
#include "text/reader.hpp"

#include <cerrno>
#include <cstdint>
#include <limits>

namespace gapcover {

reader::reader(byte_source src, char* buf, std::size_t cap)
    : src_(src), buf_(buf), cap_(cap), pos_(buf), end_(buf) {}

bool reader::refill() {
  if (eof_ || error_ != 0) return false;
  consumed_before_ += static_cast<std::uint64_t>(end_ - buf_);
  pos_ = end_ = buf_;
  for (;;) {
    const ssize_t got = src_.read(src_.ctx, buf_, cap_);
    if (got > 0) {
      end_ = buf_ + got;
      return true;
    }
    if (got == 0) {
      eof_ = true;
      return false;
    }
    if (errno != EINTR) {
      // error_ == 0 means no failure, so a zero errno becomes EIO.
      error_ = errno != 0 ? errno : EIO;
      return false;
    }
  }
}

read_result reader::fail_at_end() {
  if (error_ != 0) return fail(read_status::io_error, 0);
  found_ = found_end_of_input;
  return fail(read_status::not_a_number, 0);
}

read_result reader::next_slow() {
  token_kept_ = 0;
  tail_end_ = 0;
  token_length_ = 0;
  for (;;) {
    if (pos_ == end_ && !refill()) return fail_at_end();
    if (!is_space(*pos_)) break;
    ++pos_;
  }
  bool negative = false;
  if (*pos_ == '+' || *pos_ == '-') {
    negative = *pos_ == '-';
    keep(*pos_++);
    if (pos_ == end_ && !refill()) return fail_at_end();
  }
  if (!is_digit(*pos_)) {
    found_ = static_cast<unsigned char>(*pos_);
    return fail(read_status::not_a_number, 0);
  }
  // Saturates just above the largest magnitude, so any number of digits fits.
  std::uint64_t magnitude = 0;
  do {
    // At 2147483648 one more digit still goes in, giving at least 21474836480; later digits are
    // consumed but not added, so nothing overflows.
    if (magnitude <= kMinMagnitude) {
      magnitude = magnitude * 10 + static_cast<unsigned char>(*pos_ - '0');
    }
    keep(*pos_++);
  } while ((pos_ != end_ || refill()) && is_digit(*pos_));
  // End of input after a digit completes the number; a source error there discards it.
  if (error_ != 0) return fail(read_status::io_error, 0);
  if (negative && magnitude > kMinMagnitude) {
    return fail(read_status::out_of_range, std::numeric_limits<std::int32_t>::min());
  }
  if (!negative && magnitude > kMaxMagnitude) {
    return fail(read_status::out_of_range, std::numeric_limits<std::int32_t>::max());
  }
  return {to_int(negative, magnitude), read_status::ok};
}

}  // namespace gapcover
