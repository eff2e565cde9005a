#include "sort/sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sort/sequence.hpp"
#include "sort/store_set.hpp"

namespace gapcover {
namespace {

std::vector<std::int32_t> uniform(std::size_t n, std::int32_t lo, std::int32_t hi, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::int32_t> d(lo, hi);
  std::vector<std::int32_t> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

std::vector<std::int32_t> sorted_copy(std::vector<std::int32_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Named inputs of every shape the sorts treat differently, at size n.
std::vector<std::pair<std::string, std::vector<std::int32_t>>> shapes(std::size_t n) {
  std::vector<std::pair<std::string, std::vector<std::int32_t>>> out;
  out.emplace_back("uniform", uniform(n, INT32_MIN, INT32_MAX, 1));
  out.emplace_back("few values, many duplicates", uniform(n, -3, 3, 2));
  out.emplace_back("small range", uniform(n, 0, 999999, 3));
  out.emplace_back("a single distinct value", std::vector<std::int32_t>(n, -7));
  auto extremes = uniform(n, 0, 1, 4);
  for (auto& x : extremes) x = x != 0 ? INT32_MAX : INT32_MIN;
  out.emplace_back("both extremes", extremes);
  out.emplace_back("already sorted", sorted_copy(out[0].second));
  auto reversed = out.back().second;
  std::reverse(reversed.begin(), reversed.end());
  out.emplace_back("reversed", reversed);
  // A narrow range first, then values far outside it on both sides.
  auto widening = uniform(n, 100, 200, 5);
  const auto wide = uniform(n, INT32_MIN, INT32_MAX, 6);
  std::copy(wide.begin() + static_cast<std::ptrdiff_t>(n / 2), wide.end(),
            widening.begin() + static_cast<std::ptrdiff_t>(n / 2));
  out.emplace_back("narrow, then wide", widening);
  // Wide first, then crowded: the store's range comes from the first values.
  auto crowding = uniform(n, 0, 999, 7);
  std::copy_n(wide.begin(), std::min<std::size_t>(n, 65536), crowding.begin());
  out.emplace_back("wide, then crowded", crowding);
  return out;
}

TEST(Sort, MatchesStdSortWithAnyScratch) {
  const auto work = std::make_unique<sort_workspace>();
  const std::size_t t = radix_sort_threshold;
  // Around comparisons and radix passes, byte passes and 12-bit ones (at 2^14), and beyond.
  // A known range of keys takes as few passes as it needs.
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, t - 1, t, t + 1, std::size_t{16383},
                              std::size_t{16384}, std::size_t{50000}}) {
    for (const auto& [name, input] : shapes(n)) {
      // The keys' range unknown, and known: exactly, and with room below (a bucket's).
      key_range exact;
      if (n > 0) {
        const auto [lo, hi] = std::minmax_element(input.begin(), input.end());
        exact = {radix_key(*lo), radix_key(*hi)};
      }
      const key_range roomy{exact.low / 2, exact.high};
      for (const key_range keys : {key_range{}, exact, roomy}) {
        // Scratch for the whole table (radix passes), and far too little (split in place).
        for (const std::size_t scratch_size : {n, std::size_t{600}}) {
          std::vector<std::int32_t> v = input;
          std::vector<std::int32_t> scratch(scratch_size);
          sort_coordinates(v, scratch, *work, keys);
          EXPECT_TRUE(v == sorted_copy(input)) << name << ", n = " << n << ", scratch "
                                               << scratch_size << ", keys from " << keys.low;
        }
      }
    }
  }
}

// The sorted store with `zeros` more zeros, as the output walks it: the count of negative
// values, and the values of ranges of positions (the ends, around the zeros, random ones), as
// std::sort of them all gives.
void expect_ranges(const store_set& store, const std::vector<std::int32_t>& sorted,
                   std::int64_t zeros) {
  const auto first_zero = std::lower_bound(sorted.begin(), sorted.end(), 0);
  std::vector<std::int32_t> all(sorted.begin(), first_zero);
  all.resize(all.size() + static_cast<std::size_t>(zeros), 0);
  all.insert(all.end(), first_zero, sorted.end());
  const sequence seq{spans_of(store), zeros};
  const std::size_t negatives = seq.negatives();
  EXPECT_EQ(negatives, static_cast<std::size_t>(first_zero - sorted.begin()));
  const auto n = all.size();
  std::vector<std::pair<std::size_t, std::size_t>> ranges = {
      {0, n},
      {0, std::min<std::size_t>(1, n)},
      {n - std::min<std::size_t>(1, n), n},
      {negatives - std::min<std::size_t>(negatives, 3), std::min(n, negatives + 5)}};
  std::mt19937 rng(5);
  for (int i = 0; i < 6 && n > 0; ++i) {
    const std::size_t a = rng() % n, b = rng() % n;
    ranges.emplace_back(std::min(a, b), std::max(a, b) + 1);
  }
  for (const auto& [from, to] : ranges) {
    std::vector<std::int32_t> got;
    seq.for_each_span_between(static_cast<std::int64_t>(from), static_cast<std::int64_t>(to),
                              negatives, [&](std::span<const std::int32_t> span) {
                                got.insert(got.end(), span.begin(), span.end());
                              });
    ASSERT_TRUE(std::equal(got.begin(), got.end(), all.begin() + static_cast<std::ptrdiff_t>(from),
                           all.begin() + static_cast<std::ptrdiff_t>(to)) &&
                got.size() == to - from)
        << "positions " << from << " to " << to << " of " << n << ", " << zeros << " zeros";
  }
}

// Adds input to a store in batches of varied sizes, sorts, checks its ranges against
// `sorted` (input sorted by std::sort), and returns the runs joined.
std::vector<std::int32_t> store_sorted(const std::vector<std::int32_t>& input,
                                       const std::vector<std::int32_t>& sorted,
                                       std::size_t expected) {
  coordinate_store store;
  store.expect(expected, expected);
  std::mt19937 rng(11);
  for (std::size_t i = 0; i < input.size();) {
    const std::size_t k =
        std::min<std::size_t>(input.size() - i, 1 + rng() % coordinate_store::kBatchValues);
    std::int32_t* room = store.room(k);
    EXPECT_NE(room, nullptr);
    std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(i), k, room);
    EXPECT_TRUE(store.added(k));
    i += k;
  }
  EXPECT_EQ(store.size(), input.size());
  coordinate_store* const one[] = {&store};
  store_set set(one);
  EXPECT_TRUE(set.sort(nullptr));
  // Ranges once for each input: the store's buckets are the same either way.
  if (expected != 0) expect_ranges(set, sorted, 1000);
  std::vector<std::int32_t> joined;
  set.for_each_span([&](std::span<const std::int32_t> run) {
    joined.insert(joined.end(), run.begin(), run.end());
    return true;
  });
  return joined;
}

TEST(Store, SortsLikeStdSortAtEverySize) {
  // Around the change from one table to buckets (at 2^21 values), and large enough for
  // buckets over the size of the scratch.
  const std::size_t flat = std::size_t{1} << 21;
  for (const std::size_t n :
       {std::size_t{0}, std::size_t{3}, flat - 1, flat, flat + 1, flat + 700000}) {
    for (const auto& [name, input] : shapes(n)) {
      const std::vector<std::int32_t> sorted = sorted_copy(input);
      // Told the size, the store buckets early when it is large; untold, at 2^21 values;
      // told a count far above what comes (the rest zeros), it has the 4096 buckets of
      // 2^30 values for these.
      for (const std::size_t expected : {n, std::size_t{0}, std::size_t{1} << 30}) {
        if (expected > n && n < flat + 700000) continue;
        EXPECT_TRUE(store_sorted(input, sorted, expected) == sorted)
            << name << ", n = " << n << ", expected " << expected;
      }
    }
  }
}

}  // namespace
}  // namespace gapcover
