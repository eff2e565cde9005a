#include "text/diagnostics.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace gapcover {

namespace {

constexpr std::string_view kPrefix = "gapcover: ";
// A cut token shows this many characters of its start, then "...", then its tail.
constexpr std::size_t kShownHeadChars = 20;

// Appends byte as it shows inside quotes: itself when printable, "\'" and "\\" for a quote
// and a backslash, "\xNN" for any other.
void describe_byte(message& m, unsigned char byte) {
  static constexpr char hex[] = "0123456789abcdef";
  if (byte == '\'' || byte == '\\') {
    m << '\\' << static_cast<char>(byte);
  } else if (byte >= 0x20 && byte < 0x7f) {
    m << static_cast<char>(byte);
  } else {
    m << "\\x" << hex[byte >> 4] << hex[byte & 0xf];
  }
}

// "'x'" for a byte, "end of input" for found_end_of_input.
void describe_found(message& m, int found) {
  if (found == found_end_of_input) {
    m << "end of input";
    return;
  }
  m << '\'';
  describe_byte(m, static_cast<unsigned char>(found));
  m << '\'';
}

// What stood where a number should have begun: the byte, after the sign when there was one.
void describe_not_a_number(message& m, const read_failure& f) {
  if (f.sign != 0) {
    describe_found(m, static_cast<unsigned char>(f.sign));
    m << " followed by ";
  }
  describe_found(m, f.found);
}

// The token as written; a long one as its head, "...", its tail and its length.
void describe_token(message& m, const read_failure& f) {
  if (f.length <= f.head.size()) {
    m << f.head;
    return;
  }
  m << f.head.substr(0, kShownHeadChars) << "..." << f.tail << " ("
    << static_cast<std::int64_t>(f.length) << " characters)";
}

// "the 3 after it count as 0" and the like: how the failure leaves the later coordinates.
void after_text(message& m, std::int64_t after) {
  m << "the " << after << " after it count as 0";
}

}  // namespace

message& message::operator<<(std::string_view s) {
  const std::size_t n = std::min(s.size(), text_.size() - size_);
  std::memcpy(text_.data() + size_, s.data(), n);
  size_ += n;
  return *this;
}

message& message::operator<<(std::int64_t v) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
  (void)ec;  // 24 characters hold any 64-bit value
  return *this << std::string_view(digits, static_cast<std::size_t>(end - digits));
}

read_failure last_failure(const reader& r, read_status status, std::int32_t value) {
  const std::string_view head = r.token();
  const char sign = status == read_status::not_a_number && r.token_length() == 1 ? head[0] : 0;
  return {status, r.found(), sign, head, r.token_tail(), r.token_length(), value};
}

message count_warning(const read_failure& f) {
  message m;
  m << kPrefix << "warning: count is not a number (found ";
  describe_not_a_number(m, f);
  m << "); it counts as 0";
  return m;
}

message coordinate_warning(const read_failure& f, std::int64_t k, std::int64_t n) {
  const std::int64_t after = n - k;
  message m;
  m << kPrefix << "warning: coordinate " << k << " of " << n;
  if (f.status == read_status::out_of_range) {
    m << " is out of range (found ";
    describe_token(m, f);
    m << ", read as " << std::int64_t{f.value} << ")";
    if (after > 0) {
      m << "; ";
      after_text(m, after);
    }
    return m;
  }
  m << " is not a number (found ";
  describe_not_a_number(m, f);
  m << "); ";
  if (after > 0) {
    m << "it and ";
    after_text(m, after);
  } else {
    m << "it counts as 0";
  }
  return m;
}

message invalid_count_error(const read_failure& f) {
  message m;
  m << kPrefix << "invalid count ";
  describe_token(m, f);
  m << ": it must be a whole number from 0 to 2147483647";
  return m;
}

void report_io_error(byte_sink err, const char* what, int e) {
  message m;
  m << kPrefix << what << " error: " << std::strerror(e);
  report(err, m);
}

void report_no_cover(byte_sink err) {
  report(err, message() << kPrefix << "no cover: a single coordinate is an end of no gap");
}

message invalid_temp_directory(std::string_view dir, int e) {
  message m;
  m << kPrefix << "invalid temporary directory ";
  quote_argument(m, dir);
  m << ": " << std::strerror(e);
  return m;
}

void report_temp_file(byte_sink err, std::string_view dir, int e) {
  message m;
  m << kPrefix << "temporary file in ";
  const bool plain = std::none_of(dir.begin(), dir.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f || c == '\'';
  });
  if (plain) {
    m << dir;
  } else {
    quote_argument(m, dir);
  }
  m << ": " << std::strerror(e);
  report(err, m);
}

void report_out_of_memory(byte_sink err, std::string_view where, std::int64_t k, std::int64_t n) {
  message m;
  m << kPrefix << "out of memory " << where;
  if (k >= 0) m << ' ' << k << " of";
  if (n >= 0) m << ' ' << n << " coordinates";
  report(err, m);
}

void quote_argument(message& m, std::string_view arg) {
  // An argument's head and tail, as many characters as a token's.
  const bool cut = arg.size() > kept_token_chars;
  const auto each = [&](std::string_view piece) {
    for (const char c : piece) describe_byte(m, static_cast<unsigned char>(c));
  };
  m << '\'';
  if (cut) {
    each(arg.substr(0, kShownHeadChars));
    m << "...";
    each(arg.substr(arg.size() - kept_tail_chars));
  } else {
    each(arg);
  }
  m << '\'';
}

void report(byte_sink err, const message& m) {
  message line = m;
  line << '\n';
  write_all(err, line.view().data(), line.view().size());
}

}  // namespace gapcover
