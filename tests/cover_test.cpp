#include "output/cover.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "least_cover.hpp"
#include "run/run.hpp"
#include "test_support.hpp"

namespace gapcover {
namespace {

using gap = std::pair<std::int32_t, std::int32_t>;

struct run_text {
  std::string out;
  std::string err;
  int status;
};

run_text run_on(const std::string& input, output_mode mode) {
  testing::memory_source src{input};
  testing::string_sink out, err;
  const run_result r = run(src.source(), out.sink(), err.sink(), {mode});
  return {out.text, err.text, r.status};
}

std::string input_for(const std::vector<std::int32_t>& a) {
  std::string t = std::to_string(a.size());
  for (const std::int32_t x : a) t.append(" ").append(std::to_string(x));
  return t;
}

// The gaps of --cover's output, each line "left right"; fails the test on any other line.
std::vector<gap> parse_cover(const std::string& text) {
  std::vector<gap> gaps;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    gap g;
    auto r = std::from_chars(p, end, g.first);
    EXPECT_TRUE(r.ec == std::errc() && r.ptr != end && *r.ptr == ' ') << text;
    if (r.ec != std::errc() || r.ptr == end) break;
    r = std::from_chars(r.ptr + 1, end, g.second);
    EXPECT_TRUE(r.ec == std::errc() && r.ptr != end && *r.ptr == '\n') << text;
    if (r.ec != std::errc() || r.ptr == end) break;
    gaps.push_back(g);
    p = r.ptr + 1;
  }
  return gaps;
}

// The last line of the default run: the least total.
std::int64_t least_total(const std::string& input) {
  const std::string out = run_on(input, output_mode::lines).out;
  const std::size_t last = out.rfind('\n', out.size() - 2);
  return std::stoll(out.substr(last + 1));
}

// The cover by the rule, computed plainly over the whole sorted table: for each j from the
// right, the least (total, gaps) of covering j.. with the gap (j, j+1) chosen. It is checked
// against the search on small inputs below.
std::vector<gap> plain_cover(const std::vector<std::int32_t>& a) {
  using cost = std::pair<std::int64_t, std::int64_t>;
  const std::size_t n = a.size();
  const cost never = {INT64_MAX, 0};
  std::vector<cost> c(n + 1, never);
  std::vector<bool> adjacent(n);
  c[n] = {0, 0};  // nothing left to cover
  for (std::size_t j = n - 1; j-- > 0;) {
    adjacent[j] = c[j + 1] <= c[j + 2];
    const cost& rest = adjacent[j] ? c[j + 1] : c[j + 2];
    c[j] = {rest.first + (std::int64_t{a[j + 1]} - a[j]), rest.second + 1};
  }
  std::vector<gap> gaps;
  for (std::size_t j = 0; j + 1 < n; j += adjacent[j] ? 1 : 2) gaps.emplace_back(a[j], a[j + 1]);
  return gaps;
}

TEST(Cover, IsTheChosenLeastCoverOnEverySmallInput) {
  std::mt19937 rng(8);
  // Narrow ranges make ties among covers; the widest makes gaps wider than 32 bits.
  const std::vector<std::pair<std::int32_t, std::int32_t>> ranges = {
      {0, 1}, {0, 3}, {-10, 10}, {-1000, 1000000}, {INT32_MIN, INT32_MAX}};
  for (std::size_t n = 2; n <= 12; ++n) {
    for (const auto& [lo, hi] : ranges) {
      std::uniform_int_distribution<std::int32_t> coordinate(lo, hi);
      for (int trial = 0; trial < 40; ++trial) {
        std::vector<std::int32_t> a(n);
        for (auto& x : a) x = coordinate(rng);
        if (trial % 5 == 0) a.front() = INT32_MIN;
        if (trial % 7 == 0) a.back() = INT32_MAX;
        const run_text r = run_on(input_for(a), output_mode::cover);
        ASSERT_EQ(r.status, 0);
        std::sort(a.begin(), a.end());
        ASSERT_EQ(plain_cover(a), testing::best_cover_by_search(a));
        ASSERT_TRUE(testing::is_valid_cover(a, plain_cover(a)));
        ASSERT_EQ(parse_cover(r.out), testing::best_cover_by_search(a))
            << "n = " << n << ", trial " << trial << ":\n"
            << r.out;
      }
    }
  }
}

TEST(Cover, MatchesThePlainCoverAtEverySizeAndWithZerosAmongTheValues) {
  // Around the store's change to buckets, both ways through them; and a stated count above
  // what is given, whose missing coordinates are zeros among negative and positive values.
  std::mt19937 rng(21);
  const std::size_t flat = std::size_t{1} << 21;
  struct shape {
    const char* name;
    std::size_t n;
    std::size_t stated;
    std::int32_t lo, hi;
  };
  const std::vector<shape> shapes = {
      {"a thousand", 1000, 1000, -50, 50},
      {"one past the flat table", flat + 1, flat + 1, INT32_MIN, INT32_MAX},
      {"crowded, bucketed", flat + 5000, flat + 5000, -3000, 3000},
      {"missing coordinates", flat + 7, flat + 300000, -1000000, 1000000},
  };
  for (const shape& s : shapes) {
    std::uniform_int_distribution<std::int32_t> coordinate(s.lo, s.hi);
    std::vector<std::int32_t> a(s.n);
    for (auto& x : a) x = coordinate(rng);
    std::string input = std::to_string(s.stated);
    for (const std::int32_t x : a) input.append(" ").append(std::to_string(x));
    a.resize(s.stated, 0);
    const run_text r = run_on(input, output_mode::cover);
    ASSERT_EQ(r.status, 0) << s.name << ": " << r.err;
    std::sort(a.begin(), a.end());
    const std::vector<gap> gaps = parse_cover(r.out);
    EXPECT_TRUE(gaps == plain_cover(a)) << s.name;
    EXPECT_TRUE(testing::is_valid_cover(a, gaps)) << s.name;
    std::int64_t total = 0;
    for (const gap& g : gaps) total += std::int64_t{g.second} - g.first;
    EXPECT_EQ(total, least_total(input)) << s.name;
  }
}

TEST(Cover, CheckerTellsCoversFromOtherLists) {
  // The validity check that the fuzz target and the tests above rely on.
  struct row {
    std::vector<std::int32_t> a;
    std::vector<gap> gaps;
    bool valid;
  };
  const std::vector<row> rows = {
      {{1, 2, 3, 4}, {{1, 2}, {3, 4}}, true},
      {{1, 2, 3, 4}, {{1, 2}, {2, 3}, {3, 4}}, true},
      {{1, 2, 3, 4}, {{1, 2}, {2, 3}}, false},  // 4 uncovered
      {{1, 2, 3, 4}, {{2, 3}, {3, 4}}, false},  // 1 uncovered
      {{1, 2, 3, 4}, {{3, 4}, {1, 2}}, false},  // out of order
      {{1, 2, 3, 4}, {{1, 3}}, false},          // not neighbours
      {{7, 7, 7, 7, 7}, {{7, 7}, {7, 7}, {7, 7}}, true},
      {{7, 7, 7, 7, 7}, {{7, 7}, {7, 7}}, false},  // two gaps reach four of five
      {{0, 0, 5}, {{0, 0}, {0, 5}}, true},
      {{0, 5}, {}, false},
  };
  for (const row& r : rows) EXPECT_EQ(testing::is_valid_cover(r.a, r.gaps), r.valid);
}

TEST(Cover, SaysSoWhenThereIsNoCover) {
  const run_text none = run_on("0", output_mode::cover);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "");
  EXPECT_EQ(none.status, 0);
  const run_text single = run_on("1 5", output_mode::cover);
  EXPECT_EQ(single.out, "");
  EXPECT_EQ(single.err, "gapcover: no cover: a single coordinate is an end of no gap\n");
  EXPECT_EQ(single.status, 1);
}

}  // namespace
}  // namespace gapcover
