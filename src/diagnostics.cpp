/*
 * Builds the messages for input that could not be read as expected. last_failure captures the
 * reader's state as a read_failure, and the functions after it turn that record into text, so
 * wording needs no access to the reader. They only return strings; writing them is left to the
 * caller.
 */
#include "diagnostics.hpp"

#include <cstring>

namespace gapcover {

namespace {

constexpr const char* kPrefix = "gapcover: ";

// The dots mark a token of which only the beginning was kept.
std::string shown_token(const read_failure& f) {
  return f.token + (f.token_cut ? "..." : "");
}

// ", the 3 after it count as 0" and the like: how the failure leaves the later coordinates.
std::string after_text(std::int64_t after) {
  return "the " + std::to_string(after) + " after it count as 0";
}

}  // namespace

// The token counts as cut when its full length exceeds the characters the reader still holds.
read_failure last_failure(const reader& r, read_status status, std::int32_t value) {
  return {status, r.found(), std::string(r.token()), r.token_length() > r.token().size(), value};
}

std::string describe_found(int found) {
  // Tested before the cast below, which would turn the marker into an ordinary byte.
  if (found == found_end_of_input) return "end of input";
  static constexpr char hex[] = "0123456789abcdef";
  // Unsigned, so that bytes from 0x80 up give valid indexes into hex: 0xe9 is shown as '\xe9'.
  const auto byte = static_cast<unsigned char>(found);
  std::string s = "'";
  // Escaped so that a quote or backslash found in the input cannot be confused with the message's
  // own.
  if (byte == '\'' || byte == '\\') {
    s += '\\';
    s += static_cast<char>(byte);
  } else if (byte >= 0x20 && byte < 0x7f) {
    s += static_cast<char>(byte);
  } else {
    s += "\\x";
    s += hex[byte >> 4];
    s += hex[byte & 0xf];
  }
  return s + "'";
}

std::string count_warning(const read_failure& f) {
  return std::string(kPrefix) + "warning: count is not a number (found " + describe_found(f.found) +
         "); it counts as 0";
}

std::string coordinate_warning(const read_failure& f, std::int64_t k, std::int64_t n) {
  // k counts from 1, so the last coordinate leaves 0 after it, and coordinate 2 of 5 leaves 3.
  const std::int64_t after = n - k;
  std::string s = std::string(kPrefix) + "warning: coordinate " + std::to_string(k) + " of " +
                  std::to_string(n);
  // Here the coordinate itself keeps the value it was read as; only those after it count as 0.
  if (f.status == read_status::out_of_range) {
    s += " is out of range (found " + shown_token(f) + ", read as " + std::to_string(f.value) + ")";
    if (after > 0) s += "; " + after_text(after);
    return s;
  }
  s += " is not a number (found " + describe_found(f.found) + "); ";
  s += after > 0 ? "it and " + after_text(after) : std::string("it counts as 0");
  return s;
}

std::string invalid_count_error(const read_failure& f) {
  return std::string(kPrefix) + "invalid count " + shown_token(f) +
         ": it must be a whole number from 0 to 2147483647";
}

std::string io_error_message(const char* what, int err) {
  return std::string(kPrefix) + what + " error: " + std::strerror(err);
}

}  // namespace gapcover
