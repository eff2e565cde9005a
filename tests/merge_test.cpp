// The merge of sorted runs on its own: runs of every shape written through run_file, with the
// first run's splitters and their recorded bounds or without them (the merge then finds every
// bound by reading the runs), merged by one walk and by several walks at once, against
// std::sort, and walked again from the merged order.
#include "sort/merge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sort/run_file.hpp"
#include "sort/sequence.hpp"
#include "sys/memory.hpp"
#include "sys/pool.hpp"

namespace gapcover {
namespace {

// A sorted run in memory, handed out in spans of a few odd sizes, so that the splitters'
// bounds fall within spans, at their ends and between them.
struct run_in_memory {
  std::vector<std::int32_t> v;
  std::size_t size() const { return v.size(); }
  static std::size_t piece(std::size_t at) { return 1 + (at * 7 + 3) % 61; }
  template <bool Reverse, class F>
  bool for_each_span(F f) const {
    std::vector<std::span<const std::int32_t>> spans;
    for (std::size_t at = 0; at < v.size();) {
      const std::size_t m = std::min(piece(at), v.size() - at);
      spans.emplace_back(v.data() + at, m);
      at += m;
    }
    if (Reverse) std::reverse(spans.begin(), spans.end());
    return std::all_of(spans.begin(), spans.end(), f);
  }
  template <class F>
  void for_each_span_between(std::size_t from, std::size_t to, F f) const {
    for (std::size_t at = from; at < to;) {
      const std::size_t m = std::min(piece(at), to - at);
      if (!f(std::span<const std::int32_t>(v.data() + at, m))) return;
      at += m;
    }
  }
};

// Values whose runs split differently: spread, few distinct, all equal, the extremes,
// ascending and descending (the first run sees only the least or the greatest values), and a
// first run narrower than the rest.
std::vector<std::pair<std::string, std::vector<std::int32_t>>> shapes(std::size_t n,
                                                                      std::size_t run) {
  std::mt19937 rng(37);
  std::vector<std::pair<std::string, std::vector<std::int32_t>>> out;
  const auto make = [&](const char* name, auto value) {
    std::vector<std::int32_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = value(i);
    out.emplace_back(name, std::move(v));
  };
  make("uniform", [&](std::size_t) { return static_cast<std::int32_t>(rng()); });
  make("few distinct", [&](std::size_t) { return static_cast<std::int32_t>(rng() % 5) - 2; });
  make("all equal", [](std::size_t) { return -7; });
  make("the extremes", [&](std::size_t) { return rng() % 2 != 0 ? INT32_MAX : INT32_MIN; });
  make("ascending", [](std::size_t i) { return static_cast<std::int32_t>(i) - 1000; });
  make("descending", [](std::size_t i) { return INT32_MAX - 3 * static_cast<std::int32_t>(i); });
  make("a narrow first run", [&](std::size_t i) {
    return i < run ? static_cast<std::int32_t>(rng() % 100) : static_cast<std::int32_t>(rng());
  });
  return out;
}

TEST(Merge, HandsOutTheSortedOrderWithTheFirstRunsSplittersOrWithout) {
  // Many short runs, each written by one worker, and a few long ones that the workers write a
  // share each of, to files of their own.
  struct sizes {
    std::size_t values, run;
  };
  constexpr std::size_t kRange = 300, kStride = 16, kJob = 700;
  const std::string dir = ::testing::TempDir();
  for (const sizes z : {sizes{30000, 2000}, sizes{300000, 70000}}) {
    const std::size_t values_in_all = z.values, run_values = z.run;
    for (const auto& [name, values] : shapes(values_in_all, run_values)) {
      std::vector<std::int32_t> expected = values;
      std::sort(expected.begin(), expected.end());
      for (const bool aimed : {true, false}) {
        for (const unsigned workers : {1u, 4u}) {
          const std::string where = name + ", runs of " + std::to_string(run_values) +
                                    (aimed ? ", the first run's splitters" : ", samples only") +
                                    ", " + std::to_string(workers) + " workers";
          mapped<worker_pool> pool;
          ASSERT_TRUE(pool.allocate());
          pool->start(workers);
          worker_pool* const walkers = workers > 1 ? &*pool : nullptr;
          std::vector<char> buffer(std::size_t{1} << 16);
          run_file runs(kStride, dir.c_str(), buffer.data(), buffer.size());
          if (aimed) runs.aim(values_in_all, kRange / 5 * 4);
          // Runs of run_values values, the last shorter, each written by the pool's workers.
          for (std::size_t at = 0; at < values.size(); at += run_values) {
            run_in_memory run{std::vector<std::int32_t>(
                values.begin() + static_cast<std::ptrdiff_t>(at),
                values.begin() +
                    static_cast<std::ptrdiff_t>(std::min(at + run_values, values.size())))};
            std::sort(run.v.begin(), run.v.end());
            ASSERT_TRUE(runs.write_run(spans_of(run), walkers)) << where;
          }
          EXPECT_EQ(runs.splitters().empty(), !aimed) << where;
          mapped<merged_runs> merged;
          ASSERT_TRUE(merged.allocate());
          ASSERT_TRUE(merged->prepare(runs, walkers, workers, kRange)) << where;
          runs.release_splitters();
          ASSERT_EQ(merged->size(), values_in_all) << where;

          // Jobs of the positions side by side, in the order the workers claim them.
          std::vector<std::int32_t> got(values_in_all, 0);
          std::atomic<std::size_t> next{0};
          auto walk = [&](unsigned) {
            for (std::size_t j; (j = next.fetch_add(1)) * kJob < values_in_all;) {
              std::size_t at = j * kJob;
              merged->for_each_span_between(
                  at, std::min(at + kJob, values_in_all), [&](std::span<const std::int32_t> s) {
                    std::copy(s.begin(), s.end(), got.begin() + static_cast<std::ptrdiff_t>(at));
                    at += s.size();
                    return true;
                  });
            }
          };
          execute_on_workers(walkers, walk);
          EXPECT_EQ(merged->error(), 0) << where;
          EXPECT_TRUE(got == expected) << where;
          // Again, last to first, as the cover walks: from the merged order where it was kept.
          std::vector<std::int32_t> backwards(values_in_all, 0);
          std::size_t end = values_in_all;
          merged->for_each_span<true>([&](std::span<const std::int32_t> s) {
            if (s.size() > end) return false;
            end -= s.size();
            std::copy(s.begin(), s.end(), backwards.begin() + static_cast<std::ptrdiff_t>(end));
            return true;
          });
          EXPECT_EQ(end, 0u) << where;
          EXPECT_TRUE(backwards == expected) << where;
        }
      }
    }
  }
}

}  // namespace
}  // namespace gapcover
