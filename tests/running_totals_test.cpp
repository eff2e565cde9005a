/*
 * Checks the least-cover totals as they grow: table() feeds sorted coordinates to a running_totals
 * one at a time and collects the answer for each prefix. One test compares whole tables with
 * worked rows, the other compares the last entry with a search over random coordinates.
 */
#include "totals/running_totals.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "least_cover.hpp"

namespace gapcover {
namespace {

// The whole table b[0..n] for sorted coordinates a, as the program shows it.
std::vector<std::int64_t> table(const std::vector<std::int32_t>& a) {
  std::vector<std::int64_t> b = {0};
  if (a.empty()) return b;
  // A lone coordinate has no gap to cover it, so its entry is a fixed marker that stays out of the
  // sums. For 0, INT32_MAX, INT32_MAX the last entry is 2147483647, not 3000000 plus the final gap
  // of 0.
  b.push_back(single_marker);
  running_totals totals;
  // The first coordinate goes to start() and the later ones to push() in ascending order; total()
  // must then repeat what push() just returned.
  totals.start(a[0]);
  for (std::size_t i = 1; i < a.size(); ++i) {
    b.push_back(totals.push(a[i]));
    EXPECT_EQ(totals.total(), b.back());
  }
  return b;
}

TEST(GapCover, BuildsTheTable) {
  struct row {
    const char* name;
    std::vector<std::int32_t> a;
    std::vector<std::int64_t> b;
  };
  const std::vector<row> rows = {
      {"no coordinates", {}, {0}},
      {"one coordinate answers the marker", {5}, {0, 3000000}},
      {"two: the one gap", {4, 10}, {0, 3000000, 6}},
      {"evenly spaced", {1, 2, 3, 4, 5}, {0, 3000000, 1, 2, 2, 3}},
      {"two pairs", {1, 10, 11, 20}, {0, 3000000, 9, 10, 18}},
      {"equal coordinates", {7, 7, 7}, {0, 3000000, 0, 0}},
      {"gap wider than 32 bits", {INT32_MIN, INT32_MAX}, {0, 3000000, 4294967295}},
      {"first gap above the marker",
       {0, INT32_MAX, INT32_MAX},
       {0, 3000000, 2147483647, 2147483647}},
      {"extremes on both sides",
       {INT32_MIN, INT32_MIN + 1, INT32_MAX - 1, INT32_MAX},
       {0, 3000000, 1, 4294967294, 2}},
  };
  for (const row& r : rows) EXPECT_EQ(table(r.a), r.b) << r.name;
}

TEST(GapCover, AnswersTheLeastCoverFoundBySearch) {
  std::mt19937 rng(12);
  // Narrow ranges make duplicates; the widest makes gaps that overflow 32 bits.
  const std::vector<std::pair<std::int32_t, std::int32_t>> ranges = {
      {0, 3}, {-10, 10}, {-1000, 1000000}, {INT32_MIN, INT32_MAX}};
  for (std::size_t n = 2; n <= 12; ++n) {
    for (const auto& [lo, hi] : ranges) {
      std::uniform_int_distribution<std::int32_t> coordinate(lo, hi);
      for (int trial = 0; trial < 60; ++trial) {
        std::vector<std::int32_t> a(n);
        for (auto& x : a) x = coordinate(rng);
        // Trials 0 and 35 force both ends, so the coordinates span the full 32-bit range. This
        // comes before the sort because table() needs ascending input.
        if (trial % 5 == 0) a.front() = INT32_MIN;
        if (trial % 7 == 0) a.back() = INT32_MAX;
        std::sort(a.begin(), a.end());
        const auto b = table(a);
        ASSERT_EQ(b.back(), testing::least_cover_by_search(a))
            << "n = " << n << ", trial " << trial;
        ASSERT_EQ(b[1], single_marker);
      }
    }
  }
}

}  // namespace
}  // namespace gapcover
