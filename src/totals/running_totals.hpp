// The recurrence of running totals over sorted coordinates, one coordinate at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>

namespace gapcover {

// The value shown in slot 1 of the table and answered for a single coordinate, which no gap can
// cover. It is only a marker: the recurrence never takes it as a total.
inline constexpr std::int64_t single_marker = 3000000;

// Running totals b[0], b[1], ..., b[i] over coordinates a[1] <= a[2] <= ... <= a[i]: for i >= 2,
// b[i] is the least total length of gaps a[j] - a[j-1] among coordinates 1..i, with the gap
// ending at i chosen, such that each of those coordinates is an end of a chosen gap. b[0] = 0,
// and b[1], which no choice reaches, is shown as single_marker but never taken as a total.
// With 32-bit coordinates every total lies in 0..2^32 - 1, so 64 bits hold it exactly.
class running_totals {
 public:
  // Starts from a[1] = x: b[0] = 0 and b[1] unreachable.
  void start(std::int32_t x) {
    prev_ = 0;
    cur_ = kUnreachable;
    last_ = x;
  }

  // Goes on from a state that another run of pushes left: b[i] = cur, b[i-1] = prev, a[i] = x.
  void resume(std::int64_t cur, std::int64_t prev, std::int32_t x) {
    prev_ = prev;
    cur_ = cur;
    last_ = x;
  }

  // Takes a[i], i >= 2, not below a[i-1], and returns b[i] = min(b[i-1], b[i-2]) + a[i] - a[i-1].
  std::int64_t push(std::int32_t x) {
    const std::int64_t next = std::min(prev_, cur_) + (static_cast<std::int64_t>(x) - last_);
    prev_ = cur_;
    cur_ = next;
    last_ = x;
    return next;
  }

  // Takes a[i] = x and a[i+1] = y, i >= 2, ascending from a[i-1], as two push() would, and
  // returns b[i] in first and b[i+1] in second, both from b[i-1] and b[i-2], which halves the
  // chain of dependent steps: with gaps g and h, b[i] = min(b[i-1], b[i-2]) + g and b[i+1] =
  // min(b[i], b[i-1]) + h = min(b[i-1], b[i-2] + g) + h, as g >= 0.
  void push_two(std::int32_t x, std::int32_t y, std::int64_t& first, std::int64_t& second) {
    const std::int64_t g = static_cast<std::int64_t>(x) - last_,
                       h = static_cast<std::int64_t>(y) - x;
    first = std::min(prev_, cur_) + g;
    second = std::min(cur_, prev_ + g) + h;
    prev_ = first;
    cur_ = second;
    last_ = y;
  }

  // Takes the coordinates xs as push() would each, keeping only the last totals: two a step,
  // as push_two() takes them.
  void push_all(std::span<const std::int32_t> xs) {
    running_totals t = *this;  // in registers
    std::size_t i = 0;
    for (; i + 2 <= xs.size(); i += 2) {
      std::int64_t first, second;
      t.push_two(xs[i], xs[i + 1], first, second);
    }
    if (i < xs.size()) t.push(xs[i]);
    *this = t;
  }

  // b[i] for the last coordinate pushed, i >= 2.
  std::int64_t total() const { return cur_; }
  // b[i-1] for the last coordinate pushed.
  std::int64_t previous_total() const { return prev_; }

  // Stands for b[1]: larger than any total plus any gap, so it never wins a minimum.
  static constexpr std::int64_t kUnreachable = std::numeric_limits<std::int64_t>::max() / 4;

 private:
  std::int64_t prev_ = 0;  // b[i-1]
  std::int64_t cur_ = 0;   // b[i]
  std::int32_t last_ = 0;  // a[i]
};

}  // namespace gapcover
