#include "sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace gapcover {
namespace {

// Sorts a copy of v both ways and compares.
void expect_sorted_like_std(std::vector<std::int32_t> v, const std::string& name) {
  std::vector<std::int32_t> expected = v;
  std::sort(expected.begin(), expected.end());
  std::vector<std::int32_t> scratch(v.size());
  const std::span<std::int32_t> got = sort_coordinates(v, scratch);
  ASSERT_EQ(got.size(), expected.size()) << name;
  EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin())) << name << ", n = " << v.size();
}

std::vector<std::int32_t> uniform(std::size_t n, std::int32_t lo, std::int32_t hi, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::int32_t> d(lo, hi);
  std::vector<std::int32_t> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

TEST(Sort, MatchesStdSortOnEveryShape) {
  const std::size_t t = radix_sort_threshold;
  for (const std::size_t n :
       {std::size_t{0}, std::size_t{1}, std::size_t{2}, t - 1, t, t + 1, std::size_t{100000}}) {
    const std::string size = " n=" + std::to_string(n);
    auto v = uniform(n, INT32_MIN, INT32_MAX, 1);
    expect_sorted_like_std(v, "uniform" + size);
    expect_sorted_like_std(uniform(n, -3, 3, 2), "few values, many duplicates" + size);
    expect_sorted_like_std(uniform(n, 0, 999999, 3), "small range" + size);
    expect_sorted_like_std(std::vector<std::int32_t>(n, -7), "a single distinct value" + size);
    std::vector<std::int32_t> extremes = uniform(n, 0, 1, 4);
    for (auto& x : extremes) x = x != 0 ? INT32_MAX : INT32_MIN;
    expect_sorted_like_std(extremes, "both extremes" + size);
    std::sort(v.begin(), v.end());
    expect_sorted_like_std(v, "already sorted" + size);
    std::reverse(v.begin(), v.end());
    expect_sorted_like_std(v, "reversed" + size);
  }
}

TEST(Sort, MatchesStdSortOnTablesSplitByTheirTopByte) {
  const std::size_t n = detail::lsd_max_values + 1;
  expect_sorted_like_std(uniform(n, INT32_MIN, INT32_MAX, 5), "uniform");
  expect_sorted_like_std(uniform(n, 0, 999999, 6), "small range: the split falls lower");
  expect_sorted_like_std(uniform(n, -40, 40, 7), "buckets too small for radix passes");
  // Nearly all equal: one bucket holds almost the whole table.
  auto skewed = uniform(n, INT32_MIN, INT32_MAX, 8);
  for (std::size_t i = 0; i < n; i += 1000) skewed[i] = 12345;
  std::fill(skewed.begin() + 10, skewed.end() - 10, 42);
  expect_sorted_like_std(skewed, "skewed");
  expect_sorted_like_std(std::vector<std::int32_t>(n, INT32_MIN), "a single distinct value");
}

}  // namespace
}  // namespace gapcover
