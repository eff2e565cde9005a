// The oracle for a whole run's three lines, from the standard library alone: its extraction
// of an int32 reads the count and the coordinates, std::sort orders them, std::to_chars
// writes them, and the recurrence runs in 64 bits, slot by slot.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "standard_reads.hpp"

namespace gapcover::testing {

struct oracle_run {
  std::string out;
  int status;             // 0, or 1 for a refused count
  bool warns;             // a read failed, so standard error says so
  std::int64_t consumed;  // bytes consumed: through the last read that was made
};

inline void append_value(std::string& s, std::int64_t v, char after) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  s.append(digits, end).push_back(after);
}

// What a run of input writes in the default mode, as the README says it.
inline oracle_run expected_lines(const std::string& input) {
  const std::vector<read_record> reads = standard_reads(input);
  const read_record& count = reads[0];
  // A count out of range reads as a bound and fails; a negative one is refused too.
  const bool out_of_range = count.failed && count.value != 0;
  if (out_of_range || count.value < 0) return {"", 1, false, count.consumed};
  const std::int64_t n = count.value;
  // Coordinates 1 .. n: read until the first failure, which keeps its value; 0 after it.
  std::vector<std::int32_t> a;
  a.reserve(static_cast<std::size_t>(std::min<std::int64_t>(n, 1 << 24)));
  bool warns = count.failed;
  std::int64_t consumed = count.consumed;
  for (std::size_t i = 1; !warns && static_cast<std::int64_t>(a.size()) < n; ++i) {
    a.push_back(reads[i].value);
    consumed = reads[i].consumed;
    warns = reads[i].failed;
  }
  a.resize(static_cast<std::size_t>(n), 0);
  std::sort(a.begin(), a.end());

  constexpr std::int64_t marker = 3000000;
  constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max() / 4;
  std::string out;
  for (const std::int32_t x : a) append_value(out, x, ' ');
  out.push_back('\n');
  // b[0] = 0, b[1] never reached (shown as the marker), b[i] = min(b[i-1], b[i-2]) + gap.
  std::vector<std::int64_t> b(a.size() + 1, 0);
  if (a.size() >= 1) b[1] = never;
  for (std::size_t i = 2; i <= a.size(); ++i) {
    b[i] = std::min(b[i - 1], b[i - 2]) + (std::int64_t{a[i - 1]} - a[i - 2]);
  }
  for (std::size_t i = 0; i < b.size(); ++i) append_value(out, i == 1 ? marker : b[i], ' ');
  out.push_back('\n');
  append_value(out, a.size() == 1 ? marker : b.back(), '\n');
  return {out, 0, warns, consumed};
}

}  // namespace gapcover::testing
