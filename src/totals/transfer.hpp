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
struct transfer {
  detail::state m[4];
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
    // One column, two coordinates a step: with gaps g and h, b[i+1] = min(b[i], b[i-1]) + g
    // and b[i+2] = min(b[i+1], b[i]) + h = min(b[i], b[i-1] + g) + h (g >= 0), both from the
    // pair before them, which halves the chain of dependent steps.
    detail::state cur = cur0, prev = prev0;
    std::int32_t at = last;
    for (; i + 2 <= xs.size(); i += 2) {
      const detail::state g = static_cast<detail::state>(xs[i]) - at,
                          h = static_cast<detail::state>(xs[i + 1]) - xs[i];
      const detail::state next = std::min(cur, prev) + g;
      cur = std::min(cur, prev + g) + h;
      prev = next;
      at = xs[i + 1];
    }
    if (i < xs.size()) {
      const detail::state next = std::min(cur, prev) + (static_cast<detail::state>(xs[i]) - at);
      prev = cur;
      cur = next;
      at = xs[i];
    }
    cur0 = cur;
    prev0 = prev;
    last = at;
  }
  // The transfer of the gaps pushed, its entries no larger than never.
  transfer matrix() const {
    const detail::state c1 = coupled ? cur0 + offset : cur1, p1 = coupled ? prev0 + offset : prev1;
    return {{std::min(cur0, detail::kNever), std::min(c1, detail::kNever),
             std::min(prev0, detail::kNever), std::min(p1, detail::kNever)}};
  }
};

// The pair (b[i], b[i-1]) after a stretch whose transfer is t, from (cur, prev) before it.
inline void apply_transfer(const transfer& t, std::int64_t& cur, std::int64_t& prev) {
  const std::int64_t c = std::min({t.m[0] + cur, t.m[1] + prev, detail::kNever});
  const std::int64_t p = std::min({t.m[2] + cur, t.m[3] + prev, detail::kNever});
  cur = c;
  prev = p;
}

}  // namespace gapcover
