// The one-line messages written to standard error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sys/io.hpp"
#include "text/reader.hpp"

namespace gapcover {

// A message line built in fixed room, so that saying "out of memory" needs no memory. Text past
// its room is dropped; every message here fits with room to spare.
class message {
 public:
  message& operator<<(std::string_view s);
  message& operator<<(char c) { return *this << std::string_view(&c, 1); }
  message& operator<<(std::int64_t v);
  std::string_view view() const { return {text_.data(), size_}; }

 private:
  std::array<char, 512> text_;
  std::size_t size_ = 0;
};

// How a read went wrong, as the reader reported it.
struct read_failure {
  read_status status;     // not_a_number or out_of_range
  int found;              // for not_a_number: the byte found, or found_end_of_input
  char sign;              // for not_a_number: the '+' or '-' before that byte, or 0
  std::string_view head;  // for out_of_range: the number as written, or its head when cut
  std::string_view tail;  // its last characters
  std::uint64_t length;   // its length
  std::int32_t value;     // for out_of_range: the bound the number became
};

// The failure of the reader's last read (status not_a_number or out_of_range); refers to the
// reader's kept text, so it is good until the reader's next read.
read_failure last_failure(const reader& r, read_status status, std::int32_t value);

// The warning for a count that is not a number.
message count_warning(const read_failure& f);

// The warning for coordinate k of n (1 <= k <= n), the first read that failed.
message coordinate_warning(const read_failure& f, std::int64_t k, std::int64_t n);

// The error for a count that is negative or outside the 32-bit range, named as written.
message invalid_count_error(const read_failure& f);

// "gapcover: invalid temporary directory '<dir>': <strerror(e)>", for a directory given that
// cannot take a temporary file.
message invalid_temp_directory(std::string_view dir, int e);

// The failures a run meets deep in its work, each built and written in a frame of its own, so
// that a message's fixed room is on the stack only while it is said.
// "gapcover: <what> error: <strerror(e)>", for what = "read" or "write".
void report_io_error(byte_sink err, const char* what, int e);
// "gapcover: no cover: a single coordinate is an end of no gap".
void report_no_cover(byte_sink err);
// "gapcover: temporary file in <dir>: <strerror(e)>"; a dir with a control character or a
// quote in it is quoted as quote_argument() does, so that the message stays one line.
void report_temp_file(byte_sink err, std::string_view dir, int e);
// "gapcover: out of memory <where>", then " <k> of" when k >= 0 and " <n> coordinates" when
// n >= 0: "after 5 of 9 coordinates", "sorting 9 coordinates", "starting".
void report_out_of_memory(byte_sink err, std::string_view where, std::int64_t k = -1,
                          std::int64_t n = -1);

// Appends arg to m in single quotes as describe_found() shows bytes, cut to its head and tail
// when long.
void quote_argument(message& m, std::string_view arg);

// Writes m and a line feed to err; a failure there goes unreported, as nothing is left to tell.
void report(byte_sink err, const message& m);

}  // namespace gapcover
