// The answer found by trying every choice of gaps: the oracle for the recurrence.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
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

}  // namespace gapcover::testing
