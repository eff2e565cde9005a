// Reading integers from a byte source exactly as formatted stream extraction does.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "sys/fast_paths.hpp"
#include "sys/io.hpp"
#include "text/fast_path.hpp"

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

// Characters of a token that are kept for messages from its start, and from its end: a token
// of up to kept_token_chars is kept whole, of a longer one its head and its tail.
inline constexpr std::size_t kept_token_chars = 40;
inline constexpr std::size_t kept_tail_chars = 20;

// Reads a stream of white-space-separated integers. The results, the point of the first
// failure and the bytes consumed equal those of `std::istream >> std::int32_t` in the classic
// locale, with each target zeroed before its read.
// The bytes of text read at a time by one worker, into the reader's buffer or a block: the
// smaller buffer stays in the second-level cache, where larger ones took longer to parse
// (bench/RESULTS.md).
inline constexpr std::size_t text_buffer_bytes = std::size_t{1} << 16;

class reader {
 public:
  // Reads src through the caller's buffer [buf, buf + cap), cap >= 1, which must outlive this.
  reader(byte_source src, char* buf, std::size_t cap);

  // Skips white space (space, \t, \n, \v, \f, \r), takes an optional '+' or '-' and then every
  // digit that follows; the first other byte stays unread. After any failure, every later
  // read fails at once with failed_before.
  read_result next() {
    if (failed_) return {0, read_status::failed_before};
    if constexpr (fast_paths) {
      const char* p = pos_;
      while (p != end_ && is_space(*p)) ++p;
      pos_ = p;
      std::int32_t value;
      if (end_ - p >= kFastWindow) {
        const unsigned end =
            on_text_path([&](auto path) { return parse_token<decltype(path)>(p, value); });
        if (end != 0) {
          pos_ = p + end;
          return {value, read_status::ok};
        }
      }
    }
    return next_slow();
  }

  // Reads the number at p (kFastWindow bytes readable) when it is an optional '-' and one to
  // kFastDigits digits (more, with leading zeros, on the wide path) that fit, followed by white
  // space: sets value and returns the offset of that white space from p. Else returns 0 and
  // next_slow() decides. Where the number ends is found in few steps, because the next
  // number's start waits on it; the value is not waited on and takes longer. Text is one of
  // the paths of text/fast_path.hpp.
  template <class Text>
  static unsigned parse_token(const char* p, std::int32_t& value) {
    const unsigned negative = *p == '-';
    const unsigned end = Text::scan::token_end(p, negative);
    const unsigned len = end - negative;
    if (len - 1 >= fast_digits<Text>() || !is_space(p[end])) return 0;
    return signed_value(fast_magnitude<Text>(p, negative, len), negative, value) ? end : 0;
  }

  // The most digits the fast parse reads on path Text: kFastDigits, or all that a window
  // holds after a sign where the path reads them in one step (with leading zeros).
  template <class Text>
  static constexpr unsigned fast_digits() {
    if constexpr (requires { Text::value::max_digits; }) return Text::value::max_digits;
    return kFastDigits;
  }
  // The magnitude that the len digits (1 to fast_digits<Text>()) at p[negative, negative +
  // len) spell; kFastWindow bytes at p must be readable.
  template <class Text>
  static std::uint64_t fast_magnitude(const char* p, unsigned negative, unsigned len) {
    if constexpr (requires { Text::value::max_digits; }) {
      return Text::value::value(p, negative, len);
    } else {
      return swar_magnitude(p, negative, len);
    }
  }
  // Sets value to the magnitude (below 2^63), negated when negative, and returns true, when
  // it is in the 32-bit range; else false.
  static bool signed_value(std::uint64_t magnitude, unsigned negative, std::int32_t& value) {
    // Negation without a branch, in 64 bits: (m ^ -1) + 1 = -m, (m ^ 0) + 0 = m.
    const auto mask = -static_cast<std::int64_t>(negative);
    return in_range((static_cast<std::int64_t>(magnitude) ^ mask) - mask, value);
  }
  // Sets value to v and returns true when v is in the 32-bit range; else false. One
  // comparison for every length and either sign: a test of the length first (nine digits or
  // fewer always fit) is a branch taken at random where nine digits and ten come mixed, as in
  // uniform tokens, and costs more than the comparison it would skip.
  static bool in_range(std::int64_t v, std::int32_t& value) {
    if (static_cast<std::int32_t>(v) != v) return false;
    value = static_cast<std::int32_t>(v);
    return true;
  }

  // Reads a clean token at p, in memory up to the white space after it, that parse_token()
  // does not take: a '+', or more digits with leading zeros. As next_slow() reads it: returns
  // its length, or 0 when it is not clean (not a number, or out of range). Inline and in this
  // form, as the block parser's loop is measured with (bench/RESULTS.md).
  static std::size_t parse_whole_token(const char* p, std::int32_t& value) {
    const char* q = p;
    const bool negative = *q == '-';
    if (*q == '-' || *q == '+') ++q;
    const char* const digits = q;
    std::uint64_t magnitude = 0;
    // Saturates just above the largest magnitude, as next_slow() does.
    for (; static_cast<unsigned char>(*q - '0') < 10; ++q) {
      if (magnitude <= kMinMagnitude) magnitude = magnitude * 10 + static_cast<unsigned>(*q - '0');
    }
    if (q == digits || !is_space(*q)) return 0;
    if (magnitude > (negative ? kMinMagnitude : kMaxMagnitude)) return 0;
    const auto m = static_cast<std::int64_t>(magnitude);
    value = static_cast<std::int32_t>(negative ? -m : m);
    return static_cast<std::size_t>(q - p);
  }

  // Reads up to max numbers into out[0, max) as next() would, stopping before the first one
  // that next() must read itself: one that fails, that is long, or that nears the end of the
  // buffer. Returns how many it read.
  std::size_t next_batch(std::int32_t* out, std::size_t max) {
    std::size_t count = 0;
    if (!fast_paths || failed_) return 0;
    on_text_path([&](auto path) {
      const char* p = pos_;
      // The end of the last number read: white space after it belongs to the next read, which
      // may be next()'s, so the batch gives back what it skipped past that.
      const char* done = p;
      while (count < max && end_ - p >= kFastWindow) {
        if (is_space(*p)) {
          ++p;
          continue;
        }
        const unsigned end = parse_token<decltype(path)>(p, out[count]);
        if (end == 0) break;
        ++count;
        // The byte at `done` is white space, so the next number most likely starts after it.
        done = p + end;
        p = done + 1;
      }
      pos_ = done;
    });
    return count;
  }

  // As next(), and keeps the token's first kept_token_chars characters (sign and digits) for
  // token(). Out-of-range reads keep their token in either case.
  read_result next_keeping_text() {
    if (failed_) return {0, read_status::failed_before};
    return next_slow();
  }

  // The kept text of the last token read by the slow path: its first kept_token_chars
  // characters, its last kept_tail_chars (fewer when it is shorter), and its full length.
  std::string_view token() const { return {token_, token_kept_}; }
  std::string_view token_tail() const {
    const std::size_t n = std::min<std::uint64_t>(token_length_, kept_tail_chars);
    return {tail_ + tail_end_ - n, n};
  }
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
  // The bytes taken from the source but not yet consumed.
  std::string_view pending() const { return {pos_, unread()}; }

  // White space as the reads skip it.
  static bool white_space(char c) { return is_space(c); }

 private:
  // The fast path reads numbers of all the digits a window of sixteen bytes holds after a sign
  // (leading zeros, say), which always fit in 64 bits.
  static constexpr unsigned kFastDigits = 15;
  static constexpr std::ptrdiff_t kFastWindow = token_window;
  static constexpr std::uint64_t kAsciiZeros = 0x3030303030303030ull;
  static constexpr std::uint64_t kMaxMagnitude = 2147483647u;
  static constexpr std::uint64_t kMinMagnitude = 2147483648u;

  // Space, \t, \n, \v, \f and \r: the white space of the classic locale.
  static constexpr std::array<bool, 256> kSpace = [] {
    std::array<bool, 256> t{};
    for (const char c : {' ', '\t', '\n', '\v', '\f', '\r'})
      t[static_cast<unsigned char>(c)] = true;
    return t;
  }();
  static bool is_space(char c) { return kSpace[static_cast<unsigned char>(c)]; }
  static bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

  // The magnitude that the len digits (1 to kFastDigits, negative + len <= 15) at
  // p[negative, negative + len) spell, converted in 64-bit words, none read past the last
  // digit's word.
  static std::uint64_t swar_magnitude(const char* p, unsigned negative, unsigned len) {
    // The first eight bytes after the sign, converted as one word, the digits shifted to the
    // top of it so that leading zeros fill the bottom.
    const std::uint64_t d = load8(p + negative) ^ kAsciiZeros;  // digits become 0..9
    if (len <= 8) return eight_digits_value(d << (64 - 8 * len));
    // More: the first len - 8 digits so, and the last eight from the word that ends with them.
    const std::uint64_t low = load8(p + negative + len - 8) ^ kAsciiZeros;
    return eight_digits_value(d << (64 - 8 * (len - 8))) * 100000000u + eight_digits_value(low);
  }

  // The number spelt by eight digit values 0..9, the first in the lowest byte.
  static std::uint64_t eight_digits_value(std::uint64_t d) {
    d = d * 10 + (d >> 8);  // pairs of digits in the even bytes
    d = ((d & 0x000000ff000000ffull) * (100 + (1000000ull << 32)) +
         ((d >> 16) & 0x000000ff000000ffull) * (1 + (10000ull << 32))) >>
        32;
    return d;
  }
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
    if (tail_end_ == sizeof tail_) {
      // Keep the last kept_tail_chars where they can be read in one piece.
      std::memmove(tail_, tail_ + kept_tail_chars, kept_tail_chars);
      tail_end_ = kept_tail_chars;
    }
    tail_[tail_end_++] = c;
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
  char tail_[2 * kept_tail_chars] = {};  // the token's last characters end at tail_end_
  std::size_t tail_end_ = 0;
  std::uint64_t token_length_ = 0;
};

}  // namespace gapcover
