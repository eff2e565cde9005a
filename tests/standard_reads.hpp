// The oracle for the reader: the standard library's formatted extraction of an int32.
#pragma once

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace gapcover::testing {

// One read: its value, whether it failed, and the bytes consumed after it (-1: not known).
struct read_record {
  std::int32_t value;
  bool failed;
  std::int64_t consumed;
  bool operator==(const read_record&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const read_record& r) {
  return os << "{" << r.value << (r.failed ? " failed" : " ok") << " at " << r.consumed << "}";
}

// Reads after the first failure, to see that they fail at once and consume nothing.
inline constexpr int reads_after_failure = 2;

// Reads input with `std::istream >> std::int32_t` in the classic locale, each target zeroed
// first, until the first failure and reads_after_failure more.
inline std::vector<read_record> standard_reads(const std::string& input) {
  std::istringstream in(input);
  std::vector<read_record> records;
  for (int after = 0; after <= reads_after_failure;) {
    std::int32_t value = 0;
    in >> value;
    const auto pos = in.rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    records.push_back({value, in.fail(), static_cast<std::int64_t>(pos)});
    if (in.fail()) ++after;
  }
  return records;
}

}  // namespace gapcover::testing
