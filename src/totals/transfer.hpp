// The recurrence over a stretch of gaps as one step: a 2x2 matrix in the (min, +) semiring
// that takes the pair (b[i], b[i-1]) before the stretch to the pair after it. Stretches found
// side by side and combined in order give each its true start.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "totals/running_totals.hpp"

namespace gapcover {

namespace detail {
using state = std::int64_t;
inline constexpr state kNever = running_totals::kUnreachable;
}  // namespace detail

// The gaps of a stretch of coordinates as they act on (b[i], b[i-1]): the new pair is (min(m[0] +
// b[i], m[1] + b[i-1]), min(m[2] + b[i], m[3] + b[i-1])).
// Where each stretch of the sorted values finds the totals it starts from: carried from the
// stretch before it, walked in order, or combined from every stretch's transfer, so that the
// stretches are walked side by side.
enum class totals_starts : unsigned char { carried, combined };

struct transfer {
  detail::state m[4];

  // Takes the pair (cur, prev) through the gaps, neither entry above never.
  void apply(detail::state& cur, detail::state& prev) const {
    const detail::state c = std::min({m[0] + cur, m[1] + prev, detail::kNever});
    prev = std::min({m[2] + cur, m[3] + prev, detail::kNever});
    cur = c;
  }
};

// Both columns of a transfer in one walk over a stretch's coordinates: the recurrence's pair
// (b[i], b[i-1]) from (0, never) and from (never, 0), which share every gap. Once the second
// pair is the first plus one constant in both entries it stays so (each step adds the same
// gap to the same minimum), and only the first is walked on: in uniform values that comes
// within a few coordinates; equal gaps never bring it, and both columns go on.
struct transfer_columns {
  detail::state cur0 = 0, prev0 = detail::kNever;  // the first column's pair
  detail::state cur1 = detail::kNever, prev1 = 0;  // the second's, until coupled
  std::int32_t last = 0;                           // the coordinate before the next gap
  bool coupled = false;                            // the second pair is the first plus `offset`
  detail::state offset = 0;

  // Coordinates walked with both columns between two looks at whether they have coupled.
  static constexpr std::size_t kCoupleCheck = 16;

  // Takes the next coordinates, ascending and none below the last.
  void push(std::span<const std::int32_t> xs) {
    std::size_t i = 0;
    while (!coupled && i < xs.size()) {
      for (const std::size_t end = std::min(xs.size(), i + kCoupleCheck); i < end; ++i) {
        const detail::state gap = static_cast<detail::state>(xs[i]) - last;
        last = xs[i];
        const detail::state next0 = std::min(cur0, prev0) + gap,
                            next1 = std::min(cur1, prev1) + gap;
        prev0 = cur0;
        cur0 = next0;
        prev1 = cur1;
        cur1 = next1;
      }
      offset = cur1 - cur0;
      coupled = prev1 - prev0 == offset;
    }
    // One column from here, two coordinates a step.
    running_totals one;
    one.resume(cur0, prev0, last);
    one.push_all(xs.subspan(i));
    cur0 = one.total();
    prev0 = one.previous_total();
    last = xs.empty() ? last : xs.back();
  }
  // The transfer of the gaps pushed, its entries no larger than never.
  transfer matrix() const {
    const detail::state c1 = coupled ? cur0 + offset : cur1, p1 = coupled ? prev0 + offset : prev1;
    return {{std::min(cur0, detail::kNever), std::min(c1, detail::kNever),
             std::min(prev0, detail::kNever), std::min(p1, detail::kNever)}};
  }
};

// A walk of the gaps of xs (ascending, none below columns.last) into columns, as
// columns.push(xs) walks them, or a faster form of it that gives the same transfer.
using gaps_walk = void (*)(transfer_columns& columns, std::span<const std::int32_t> xs);

// What the walk over one stretch of the sorted coordinates finds of its gaps: its first and
// last coordinate, and the transfer of the gaps after the first.
struct stretch_gaps {
  transfer t;
  std::int32_t first, last;
};

// Finds a stretch's gaps as its coordinates come, ascending, span by span, by `walk`.
class stretch_walk {
 public:
  explicit stretch_walk(gaps_walk walk) : walk_(walk) {}
  void see(std::span<const std::int32_t> span) {
    if (span.empty()) return;
    if (!seen_) {
      first_ = columns_.last = span[0];
      span = span.subspan(1);
      seen_ = true;
    }
    walk_(columns_, span);
  }
  // After the stretch's last coordinate (at least one).
  stretch_gaps gaps() const { return {columns_.matrix(), first_, columns_.last}; }

 private:
  gaps_walk walk_;
  transfer_columns columns_;
  std::int32_t first_ = 0;
  bool seen_ = false;
};

// Combines the gaps of `count` stretches that follow each other in the sorted order: writes
// to starts[2j] and starts[2j + 1] the pair (b[i], b[i-1]) just before stretch j (after the
// first coordinate it is (never, 0)), each stretch after the first beginning with the one gap
// from the stretch before, and returns b[n], the total after the last.
inline std::int64_t combine_stretches(const stretch_gaps* s, std::size_t count,
                                      std::int64_t* starts) {
  std::int64_t cur = detail::kNever, prev = 0;
  for (std::size_t j = 0; j < count; ++j) {
    starts[2 * j] = cur;
    starts[2 * j + 1] = prev;
    if (j > 0) {
      running_totals gap;
      gap.resume(cur, prev, s[j - 1].last);
      gap.push(s[j].first);
      cur = gap.total();
      prev = gap.previous_total();
    }
    s[j].t.apply(cur, prev);
  }
  return cur;
}

}  // namespace gapcover
