// The gap-cover recurrence over sorted coordinates, one coordinate at a time.
#pragma once

#include <cstdint>
#include <limits>

namespace gapcover {

// The value shown in slot 1 of the table and answered for a single coordinate, which no gap can
// cover. It is only a marker: the recurrence never takes it as a total.
inline constexpr std::int64_t single_marker = 3000000;

// Running totals b[0], b[1], ..., b[i] over coordinates a[1] <= a[2] <= ... <= a[i]: for i >= 2,
// b[i] is the least total length of gaps a[j] - a[j-1] among coordinates 1..i, with the gap
// ending at i chosen, such that each of those coordinates is an end of a chosen gap. b[0] = 0.
// With 32-bit coordinates every total lies in 0..2^32 - 1, so 64 bits hold it exactly.
class gap_cover {
 public:
  // Takes a[i], the next coordinate (not below the previous one), and returns b[i]: the
  // marker for i = 1, else min(b[i-1], b[i-2]) + a[i] - a[i-1], where b[1] never wins.
  std::int64_t push(std::int32_t x) {
    const std::int64_t gap = static_cast<std::int64_t>(x) - last_;
    const std::int64_t next = (prev_ < cur_ ? prev_ : cur_) + gap;
    prev_ = cur_;
    cur_ = count_ == 0 ? kUnreachable : next;
    last_ = x;
    ++count_;
    return count_ == 1 ? single_marker : cur_;
  }

  // b[i] for the i coordinates pushed so far (the marker for i = 1).
  std::int64_t total() const { return count_ == 1 ? single_marker : cur_; }

 private:
  // Stands for b[1] in the recurrence: larger than any total plus any gap, so it never wins.
  static constexpr std::int64_t kUnreachable = std::numeric_limits<std::int64_t>::max() / 4;

  std::int64_t prev_ = kUnreachable;  // b[i-1]; before any push, b[-1], which never wins
  std::int64_t cur_ = 0;              // b[i]
  std::int32_t last_ = 0;             // a[i]
  std::int64_t count_ = 0;            // i
};

}  // namespace gapcover
