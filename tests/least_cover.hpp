// The answer found by trying every choice of gaps: the oracle for the recurrence.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace gapcover::testing {

// The least total length of gaps a[j] - a[j-1] such that every coordinate of the sorted a is an
// end of a chosen gap, by trying every subset of the a.size() - 1 gaps. 2 <= a.size() <= 20.
inline std::int64_t least_cover_by_search(const std::vector<std::int32_t>& a) {
  const std::size_t gaps = a.size() - 1;
  std::int64_t best = std::numeric_limits<std::int64_t>::max();
  for (std::uint32_t mask = 0; mask < (1u << gaps); ++mask) {
    bool covered = true;
    for (std::size_t i = 0; i < a.size() && covered; ++i) {
      const bool left = i > 0 && (mask >> (i - 1) & 1u);
      const bool right = i < gaps && (mask >> i & 1u);
      covered = left || right;
    }
    if (!covered) continue;
    std::int64_t total = 0;
    for (std::size_t g = 0; g < gaps; ++g) {
      if (mask >> g & 1u) total += std::int64_t{a[g + 1]} - a[g];
    }
    best = std::min(best, total);
  }
  return best;
}

// The cover --cover must write for the sorted a, 2 <= a.size() <= 20, found by trying every
// subset of gaps: of the valid ones, the least total, then the fewest gaps, then the leftmost
// (its list of left ends first in lexicographic order). Returns the gaps as (left, right).
inline std::vector<std::pair<std::int32_t, std::int32_t>> best_cover_by_search(
    const std::vector<std::int32_t>& a) {
  const std::size_t gaps = a.size() - 1;
  bool found = false;
  std::int64_t best_total = 0;
  int best_count = 0;
  std::vector<std::size_t> best_lefts;
  for (std::uint32_t mask = 0; mask < (1u << gaps); ++mask) {
    bool covered = true;
    for (std::size_t i = 0; i < a.size() && covered; ++i) {
      covered = (i > 0 && (mask >> (i - 1) & 1u)) || (i < gaps && (mask >> i & 1u));
    }
    if (!covered) continue;
    std::int64_t total = 0;
    std::vector<std::size_t> lefts;
    for (std::size_t g = 0; g < gaps; ++g) {
      if (mask >> g & 1u) {
        total += std::int64_t{a[g + 1]} - a[g];
        lefts.push_back(g);
      }
    }
    const int count = static_cast<int>(lefts.size());
    if (!found || total < best_total || (total == best_total && count < best_count) ||
        (total == best_total && count == best_count && lefts < best_lefts)) {
      found = true;
      best_total = total;
      best_count = count;
      best_lefts = lefts;
    }
  }
  std::vector<std::pair<std::int32_t, std::int32_t>> cover;
  for (const std::size_t g : best_lefts) cover.emplace_back(a[g], a[g + 1]);
  return cover;
}

// Whether gaps, in the order given, can be placed between neighbours of the sorted a so that
// every coordinate is an end of one: the first at the first coordinate, the last at the last,
// each next one starting one or two places after the one before. Where a gap (l, r) can stand
// is an interval (one place when l < r, a run of equal values when l == r), and so is where a
// placement can have reached, so one interval is carried along.
inline bool is_valid_cover(const std::vector<std::int32_t>& a,
                           const std::vector<std::pair<std::int32_t, std::int32_t>>& gaps) {
  const auto n = static_cast<std::int64_t>(a.size());
  std::int64_t lo = 0, hi = 0;  // where the current gap may start
  bool first = true;
  for (const auto& [l, r] : gaps) {
    const auto from = std::lower_bound(a.begin(), a.end(), l) - a.begin();
    const auto to = std::upper_bound(a.begin(), a.end(), l) - a.begin();  // past the run of l
    std::int64_t m_lo = l < r ? to - 1 : from, m_hi = to - 1 - (l < r ? 0 : 1);
    if (l < r && (from == to || to == n || a[static_cast<std::size_t>(to)] != r)) return false;
    if (l > r || m_lo > m_hi) return false;
    const std::int64_t c_lo = first ? 0 : lo + 1, c_hi = first ? 0 : hi + 2;
    lo = std::max(c_lo, m_lo);
    hi = std::min(c_hi, m_hi);
    if (lo > hi) return false;
    first = false;
  }
  return !first && lo <= n - 2 && n - 2 <= hi;
}

}  // namespace gapcover::testing
