// The one-line messages written to standard error.
#pragma once

#include <cstdint>
#include <string>

#include "reader.hpp"

namespace gapcover {

// How a read went wrong, as the reader reported it.
struct read_failure {
  read_status status;  // not_a_number or out_of_range
  int found;           // for not_a_number: the byte found, or found_end_of_input
  std::string token;   // for out_of_range: the number as written, perhaps cut
  bool token_cut;      // the token was longer than what was kept
  std::int32_t value;  // for out_of_range: the bound the number became
};

// The failure of the reader's last read (status not_a_number or out_of_range).
read_failure last_failure(const reader& r, read_status status, std::int32_t value);

// "'x'" for a printable byte, "'\xNN'" for any other, "end of input" for found_end_of_input.
std::string describe_found(int found);

// The warning for a count that is not a number.
std::string count_warning(const read_failure& f);

// The warning for coordinate k of n (1 <= k <= n), the first read that failed.
std::string coordinate_warning(const read_failure& f, std::int64_t k, std::int64_t n);

// The error for a count that is negative or outside the 32-bit range, named as written.
std::string invalid_count_error(const read_failure& f);

// "gapcover: <what> error: <strerror(err)>", for what = "read" or "write".
std::string io_error_message(const char* what, int err);

}  // namespace gapcover
