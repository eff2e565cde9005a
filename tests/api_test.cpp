// The library's C and C++ interfaces against the tests' own oracle: std::sort, the recurrence
// in a loop, and for small inputs the least cover found by trying every choice of gaps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gapcover.h"
#include "gapcover.hpp"
#include "least_cover.hpp"
#include "oracle.hpp"

namespace gapcover::testing {
namespace {

// What a right answer to one input looks like, found without the library; oracle_of() fills it and
// expect_solved() compares against it.
struct expected_solution {
  std::vector<std::int32_t> sorted;
  std::vector<std::uint64_t> totals;  // b[0] .. b[n], b[1] as the marker
  std::uint64_t least;
};

// Sorts its own copy and runs the recurrence over it. For {20, 1, 11, 10} the sorted values are 1
// 10 11 20, and b[2] = 9, b[3] = 9 + 1 = 10, b[4] = min(10, 9) + 9 = 18.
expected_solution oracle_of(std::vector<std::int32_t> a) {
  std::sort(a.begin(), a.end());
  constexpr std::int64_t marker = 3000000;
  // Stands in for b[1] while the loop runs, since the marker would win minimums: over 0, 5000000,
  // 5000001 it would give b[3] = 3000001 instead of 5000001. A quarter of the maximum leaves room
  // to add a gap without overflow.
  constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max() / 4;
  std::vector<std::int64_t> b(a.size() + 1, 0);
  // With no coordinates b holds b[0] alone, so there is no b[1] to set.
  if (a.size() >= 1) b[1] = never;
  for (std::size_t i = 2; i <= a.size(); ++i) {
    // b counts from 1 and a from 0, so a[i - 1] is the i-th coordinate. The difference is taken in
    // 64 bits because INT32_MAX - INT32_MIN is 4294967295.
    b[i] = std::min(b[i - 1], b[i - 2]) + (std::int64_t{a[i - 1]} - a[i - 2]);
  }
  expected_solution e{a, {}, 0};
  for (std::size_t i = 0; i < b.size(); ++i) {
    e.totals.push_back(static_cast<std::uint64_t>(i == 1 ? marker : b[i]));
  }
  // For one coordinate b.back() is still the unreachable value, so the marker is given instead;
  // for none it is b[0] = 0.
  e.least = a.size() == 1 ? marker : static_cast<std::uint64_t>(b.back());
  return e;
}

// Whether `ends` (two a gap) is a cover of the sorted a of total `total`: the gaps, in order,
// lie between neighbours a[p], a[p+1], the first at p = 0 and the last at p = n - 2, each next
// one a position or two on, so that every coordinate is an end of one. Equal coordinates make
// several positions fit a gap: every one is followed.
bool covers(const std::vector<std::int32_t>& a, const std::int32_t* ends, std::size_t gaps,
            std::uint64_t total) {
  if (a.size() < 2 || gaps == 0) return false;
  // Whether gap k can lie between positions p and p + 1; the bound is tested first, so a position
  // past the end is refused without being read.
  const auto fits = [&](std::size_t p, std::size_t k) {
    return p + 1 < a.size() && a[p] == ends[2 * k] && a[p + 1] == ends[2 * k + 1];
  };
  // Every position the gap just matched may have, ascending. For 7 7 7 7 and the gaps 7-7, 7-7 it
  // goes from {0} to {1, 2}, and 2 = n - 2 accepts the cover.
  std::vector<std::size_t> at;
  if (fits(0, 0)) at.push_back(0);
  std::uint64_t sum = static_cast<std::uint64_t>(std::int64_t{ends[1]} - ends[0]);
  for (std::size_t k = 1; k < gaps && !at.empty(); ++k) {
    std::vector<std::size_t> next;
    for (const std::size_t p : at) {
      // One position on shares a coordinate with the gap before, two on starts at the next
      // coordinate; three on would leave one uncovered.
      for (const std::size_t q : {p + 1, p + 2}) {
        // Neighbouring positions p and p + 1 both lead to p + 2. As candidates come in ascending
        // order, comparing with the last one kept is enough to drop the repeat, so the list never
        // outgrows a.
        if (fits(q, k) && (next.empty() || next.back() < q)) next.push_back(q);
      }
    }
    at = std::move(next);
    sum += static_cast<std::uint64_t>(std::int64_t{ends[2 * k + 1]} - ends[2 * k]);
  }
  // Some way of placing the gaps must end on the last two coordinates, or the largest is left
  // uncovered. An empty list, where a gap fitted nowhere, fails here too.
  return std::find(at.begin(), at.end(), a.size() - 2) != at.end() && sum == total;
}

struct row {
  const char* name;
  std::vector<std::int32_t> coordinates;
};

// Both bounds can be drawn, and the fixed seed gives the same values on each run with the same
// standard library.
std::vector<std::int32_t> random_values(std::size_t n, std::uint32_t seed, std::int32_t lo,
                                        std::int32_t hi) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::int32_t> d(lo, hi);
  std::vector<std::int32_t> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

// Built on the first call and kept, so the large random rows are drawn once.
const std::vector<row>& rows() {
  static const std::vector<row> all = {
      {"empty", {}},
      {"one", {7}},
      {"two", {9, -4}},
      {"the example", {20, 1, 11, 10}},
      {"duplicates", {5, 5, 5, 1, 1, 9, 9, 9, 9}},
      {"the extremes", {INT32_MAX, INT32_MIN, 0, INT32_MAX, INT32_MIN}},
      {"a first gap past the marker", {0, 5000000, 5000001, 5000003}},
      {"small random", random_values(17, 3, -50, 50)},
      {"10^5 random", random_values(100000, 5, INT32_MIN, INT32_MAX)},
      {"10^6 narrow", random_values(1000000, 7, -1000, 1000)},
  };
  return all;
}

// Solves `a` through the C interface with every output, and checks each against the oracle.
void expect_solved(const std::vector<std::int32_t>& a, const gapcover_options& o,
                   const std::string& name) {
  const expected_solution e = oracle_of(a);
  // The outputs start with filler rather than zeros, so that entries the solve leaves unwritten
  // tend to show in the comparison.
  std::vector<std::int32_t> sorted(a.size(), -1);
  std::vector<std::uint64_t> totals(a.size() + 1, 1);
  // A cover picks among the n - 1 gaps between sorted neighbours, so two ends for each is room
  // enough for any cover.
  std::vector<std::int32_t> ends(a.size() > 1 ? 2 * (a.size() - 1) : 0);
  gapcover_result r{};
  r.sorted = sorted.data();
  r.totals = totals.data();
  // A single coordinate has no cover, and asking for one is an error; no coordinates at all may
  // still ask.
  r.cover = a.size() != 1;
  r.gaps = ends.data();
  r.gaps_room = ends.size() / 2;
  ASSERT_EQ(gapcover_solve(a.data(), a.size(), &o, &r), GAPCOVER_OK) << name;
  EXPECT_EQ(sorted, e.sorted) << name;
  EXPECT_EQ(totals, e.totals) << name;
  EXPECT_EQ(r.least_total, e.least) << name;
  if (a.size() >= 2) {
    EXPECT_TRUE(covers(e.sorted, ends.data(), r.gap_count, e.least)) << name;
  }
  // Trying every choice of gaps is only affordable on short inputs. It also pins down which gaps
  // are chosen, where covers() accepts any cover of the least total.
  if (a.size() >= 2 && a.size() <= 20) {
    const auto best = best_cover_by_search(e.sorted);
    ASSERT_EQ(r.gap_count, best.size()) << name;
    for (std::size_t k = 0; k < best.size(); ++k) {
      EXPECT_EQ(ends[2 * k], best[k].first) << name;
      EXPECT_EQ(ends[2 * k + 1], best[k].second) << name;
    }
  }
}

TEST(Api, SolvesLikeTheOracleOnEveryThreadCount) {
  for (const row& r : rows()) {
    for (const unsigned threads : {1u, 2u, 4u, 0u}) {
      gapcover_options o;
      gapcover_options_init(&o);
      o.threads = threads;
      expect_solved(r.coordinates, o, std::string(r.name) + ", threads " + std::to_string(threads));
    }
  }
}

TEST(Api, SpillsPastItsBudgetAndAnswersAlike) {
  // 5 * 10^6 values take 20 MB, past the least budget of 16 MiB that -S 1b asks for.
  const std::vector<std::int32_t> a = random_values(5000000, 11, INT32_MIN, INT32_MAX);
  for (const unsigned threads : {1u, 4u}) {
    gapcover_options o;
    gapcover_options_init(&o);
    o.threads = threads;
    // One byte, far below what the values take. The checks are those of the in-memory runs, so
    // spilling may not change the sorted values, the totals or the cover.
    o.memory_budget = 1;
    expect_solved(a, o, "spilling, threads " + std::to_string(threads));
  }
}

TEST(Api, SortsInPlaceAndThroughTheCppInterface) {
  std::vector<std::int32_t> a = random_values(300000, 13, -100000, 100000);
  const expected_solution e = oracle_of(a);
  std::vector<std::int32_t> c = a;
  gapcover_result r{};
  // Output and input are the same array here; a is kept unsorted for the C++ calls below.
  r.sorted = c.data();
  ASSERT_EQ(gapcover_solve(c.data(), c.size(), nullptr, &r), GAPCOVER_OK);
  EXPECT_EQ(c, e.sorted);
  EXPECT_EQ(r.least_total, e.least);
  // C++: in place, and the totals in pieces to a lambda.
  std::vector<std::int32_t> d = a;
  EXPECT_EQ(gapcover::solve(std::span<std::int32_t>(d)), e.least);
  EXPECT_EQ(d, e.sorted);
  std::vector<std::uint64_t> pieced;
  const std::uint64_t least = gapcover::for_each_total(
      std::span<const std::int32_t>(a), [&](std::uint64_t first, std::span<const std::uint64_t> t) {
        // Each piece must start where the ones before it ended, so the pieces come in order with
        // no hole or overlap, from b[0] on.
        EXPECT_EQ(first, pieced.size());
        pieced.insert(pieced.end(), t.begin(), t.end());
        return true;
      });
  EXPECT_EQ(least, e.least);
  EXPECT_EQ(pieced, e.totals);
  EXPECT_EQ(gapcover::version_string(), GAPCOVER_VERSION);
  EXPECT_EQ(gapcover::version_number(), unsigned{GAPCOVER_VERSION_NUMBER});
}

TEST(Api, StopsWhereACallbackSays) {
  const std::vector<std::int32_t> a = random_values(100000, 17, -5000, 5000);
  struct seen {
    std::size_t calls = 0;
  } s;
  gapcover_result r{};
  r.totals_context = &s;
  // A lambda without captures converts to the C function pointer, so the count has to travel
  // through totals_context.
  r.on_totals = [](void* ctx, std::uint64_t, const std::uint64_t*, std::size_t) {
    return ++static_cast<seen*>(ctx)->calls == 3 ? 7 : 0;
  };
  // The callback's own nonzero value comes back as the result, and the count of 3 shows that no
  // call follows it. The 100001 totals must therefore come in at least three pieces.
  EXPECT_EQ(gapcover_solve(a.data(), a.size(), nullptr, &r), 7);
  EXPECT_EQ(s.calls, 3u);
  gapcover_result g{};
  g.cover = 1;
  g.on_gaps = [](void*, const std::int32_t*, std::size_t) { return -5; };
  EXPECT_EQ(gapcover_solve(a.data(), a.size(), nullptr, &g), -5);
  // C++: false stops the walk, and what the lambda throws comes back to the caller.
  EXPECT_EQ(
      gapcover::for_each_total(std::span<const std::int32_t>(a),
                               [](std::uint64_t, std::span<const std::uint64_t>) { return false; }),
      0u);
  EXPECT_THROW(gapcover::for_each_total(std::span<const std::int32_t>(a),
                                        [](std::uint64_t, std::span<const std::uint64_t>) -> bool {
                                          throw std::runtime_error("from the callback");
                                        }),
               std::runtime_error);
}

// What a callback's stop leaves: the pieces handed out and no more, in the buffers and the
// counts, and an array sorted in place that holds every value it held, ascending.
TEST(Api, StopsAtEveryKindOfPieceAndLeavesNothingBehind) {
  struct stop_at {
    std::size_t piece;  // the call that stops, from 1
    std::size_t calls = 0;
    std::size_t handed = 0;  // totals or gaps handed out
  };
  const auto on_totals = [](void* ctx, std::uint64_t, const std::uint64_t*, std::size_t count) {
    auto& s = *static_cast<stop_at*>(ctx);
    s.handed += count;
    return ++s.calls == s.piece ? 9 : 0;
  };
  const auto on_gaps = [](void* ctx, const std::int32_t*, std::size_t count) {
    auto& s = *static_cast<stop_at*>(ctx);
    s.handed += count;
    return ++s.calls == s.piece ? 11 : 0;
  };
  struct shape {
    const char* name;
    std::vector<std::int32_t> a;
    std::uint64_t budget;
  };
  const std::vector<shape> shapes = {
      {"in memory", random_values(1000000, 31, -2000000, 2000000), 0},
      {"spilled", random_values(5000000, 37, INT32_MIN, INT32_MAX), 1},
  };
  for (const shape& sh : shapes) {
    const expected_solution e = oracle_of(sh.a);
    const std::vector<std::int32_t> gaps_in_order = [&] {
      std::vector<std::int32_t> ends(2 * sh.a.size());
      gapcover_result r{};
      r.cover = 1;
      r.gaps = ends.data();
      r.gaps_room = sh.a.size();
      EXPECT_EQ(gapcover_solve(sh.a.data(), sh.a.size(), nullptr, &r), GAPCOVER_OK);
      ends.resize(2 * r.gap_count);
      return ends;
    }();
    for (const unsigned threads : {1u, 4u}) {
      gapcover_options o;
      gapcover_options_init(&o);
      o.threads = threads;
      o.memory_budget = sh.budget;
      for (const std::size_t piece : {1u, 2u, 3u, 40u}) {
        const std::string at = std::string(sh.name) + ", threads " + std::to_string(threads) +
                               ", stopped at piece " + std::to_string(piece);
        // The totals' callback, sorting in place and writing the totals beside it.
        std::vector<std::int32_t> c = sh.a;
        std::vector<std::uint64_t> totals(c.size() + 1, 1);
        stop_at s{piece};
        gapcover_result r{};
        r.sorted = c.data();
        r.totals = totals.data();
        r.on_totals = on_totals;
        r.totals_context = &s;
        EXPECT_EQ(gapcover_solve(c.data(), c.size(), &o, &r), 9) << at;
        EXPECT_EQ(c, e.sorted) << at;
        EXPECT_TRUE(std::equal(totals.begin(), totals.begin() + static_cast<long>(s.handed),
                               e.totals.begin()))
            << at;
        EXPECT_TRUE(std::all_of(totals.begin() + static_cast<long>(s.handed), totals.end(),
                                [](std::uint64_t t) { return t == 1; }))
            << at << ": totals written past the stop";
        // The gaps' callback, with a buffer that has room for them all.
        c = sh.a;
        std::vector<std::int32_t> ends(2 * c.size(), -7);
        stop_at g{piece};
        r = {};
        r.sorted = c.data();
        r.cover = 1;
        r.gaps = ends.data();
        r.gaps_room = c.size();
        r.on_gaps = on_gaps;
        r.gaps_context = &g;
        EXPECT_EQ(gapcover_solve(c.data(), c.size(), &o, &r), 11) << at;
        EXPECT_EQ(c, e.sorted) << at;
        EXPECT_EQ(r.gap_count, g.handed) << at;
        const auto handed = static_cast<long>(2 * g.handed);
        EXPECT_TRUE(std::equal(ends.begin(), ends.begin() + handed, gaps_in_order.begin())) << at;
        EXPECT_TRUE(
            std::all_of(ends.begin() + handed, ends.end(), [](std::int32_t x) { return x == -7; }))
            << at << ": gaps written past the stop";
      }
    }
  }
}

// A cancel flag raised before the run, from a callback's walk, or from another thread at any
// moment of keeping, sorting or walking, in memory and spilled: the run answers as the oracle
// does or says it was cancelled, and an array sorted in place holds every value it held.
TEST(Api, CancelsAtAnyMomentAndKeepsEveryValueOfTheArray) {
  struct shape {
    const char* name;
    std::vector<std::int32_t> a;
    std::uint64_t budget;
  };
  const std::vector<shape> shapes = {
      {"in memory", random_values(2000000, 41, INT32_MIN, INT32_MAX), 0},
      {"spilled", random_values(5000000, 43, -3000000, 3000000), 1},
  };
  for (const shape& sh : shapes) {
    const expected_solution e = oracle_of(sh.a);
    for (const unsigned threads : {1u, 4u}) {
      gapcover_options o;
      gapcover_options_init(&o);
      o.threads = threads;
      o.memory_budget = sh.budget;
      const std::string at = std::string(sh.name) + ", threads " + std::to_string(threads);
      std::vector<std::int32_t> c = sh.a;
      std::vector<std::uint64_t> totals(c.size() + 1);
      gapcover_result r{};
      r.sorted = c.data();
      r.totals = totals.data();
      r.cover = 1;
      r.gaps = nullptr;
      // Raised before: nothing is touched.
      volatile int cancel = 1;
      EXPECT_EQ(gapcover_solve_cancellable(c.data(), c.size(), &o, &r, &cancel),
                GAPCOVER_ERROR_CANCELLED)
          << at;
      EXPECT_EQ(c, sh.a) << at;
      // And through the C++ interface, as its error.
      gapcover::options cpp;
      cpp.threads = threads;
      cpp.memory_budget = sh.budget;
      cpp.cancel = &cancel;
      try {
        gapcover::solve(std::span<std::int32_t>(c), cpp);
        ADD_FAILURE() << at << ": not cancelled";
      } catch (const gapcover::error& thrown) {
        EXPECT_EQ(thrown.code(), GAPCOVER_ERROR_CANCELLED) << at;
      }
      EXPECT_EQ(c, sh.a) << at;
      // Raised by the totals' callback at its second piece: the walk stops soon, and the array
      // is sorted whole.
      struct raise_at {
        volatile int* flag;
        int calls = 0;
      } raiser{&cancel};
      cancel = 0;
      r = {};
      r.sorted = c.data();
      r.on_totals = [](void* ctx, std::uint64_t, const std::uint64_t*, std::size_t) {
        auto& s = *static_cast<raise_at*>(ctx);
        if (++s.calls == 2) __atomic_store_n(s.flag, 1, __ATOMIC_RELAXED);
        return 0;
      };
      r.totals_context = &raiser;
      EXPECT_EQ(gapcover_solve_cancellable(c.data(), c.size(), &o, &r, &cancel),
                GAPCOVER_ERROR_CANCELLED)
          << at;
      // A piece is 4096 totals: the walk looks at the flag every few hundred thousand.
      EXPECT_LE(raiser.calls, 2 + (1 << 19) / 4096) << at;
      EXPECT_EQ(c, e.sorted) << at;
      // Raised from another thread, at moments spread over the run.
      for (const int micros : {0, 2000, 5000, 8000, 12000, 40000}) {
        const std::string when = at + ", raised after " + std::to_string(micros) + " us";
        c = sh.a;
        cancel = 0;
        r = {};
        r.sorted = c.data();
        r.totals = totals.data();
        std::thread raise([&] {
          std::this_thread::sleep_for(std::chrono::microseconds(micros));
          __atomic_store_n(&cancel, 1, __ATOMIC_RELAXED);
        });
        const int code = gapcover_solve_cancellable(c.data(), c.size(), &o, &r, &cancel);
        raise.join();
        if (code == GAPCOVER_OK) {
          EXPECT_EQ(c, e.sorted) << when;
          EXPECT_EQ(totals, e.totals) << when;
          EXPECT_EQ(r.least_total, e.least) << when;
        } else {
          ASSERT_EQ(code, GAPCOVER_ERROR_CANCELLED) << when;
          std::sort(c.begin(), c.end());
          EXPECT_EQ(c, e.sorted) << when << ": values lost";
        }
      }
    }
  }
}

// A size as -S takes it, through the interface.
TEST(Api, ReadsAMemorySizeAsTheCommandLineDoes) {
  struct size_row {
    const char* text;
    int code;
    std::uint64_t bytes;
  };
  const size_row sizes[] = {
      {"1b", GAPCOVER_OK, 1},
      {"0", GAPCOVER_OK, 1},
      {"10", GAPCOVER_OK, 10240},
      {" +3M", GAPCOVER_OK, 3u << 20},
      {"2G", GAPCOVER_OK, std::uint64_t{2} << 30},
      {"16E", GAPCOVER_ERROR_ARGUMENT, 0},
      {"", GAPCOVER_ERROR_ARGUMENT, 0},
      {"12 M", GAPCOVER_ERROR_ARGUMENT, 0},
      {"-1", GAPCOVER_ERROR_ARGUMENT, 0},
  };
  for (const size_row& s : sizes) {
    std::uint64_t bytes = 0;
    EXPECT_EQ(gapcover_parse_size(s.text, &bytes), s.code) << s.text;
    if (s.code == GAPCOVER_OK) {
      EXPECT_EQ(bytes, s.bytes) << s.text;
    }
  }
  std::uint64_t half = 0;
  EXPECT_EQ(gapcover_parse_size("50%", &half), GAPCOVER_OK);
  EXPECT_GT(half, 0u);
  EXPECT_EQ(gapcover_parse_size(nullptr, &half), GAPCOVER_ERROR_ARGUMENT);
  EXPECT_EQ(gapcover_parse_size("1", nullptr), GAPCOVER_ERROR_ARGUMENT);
}

// A buffer too small for the cover is refused with or without a callback, which then takes
// nothing; the buffer holds the first gaps.
TEST(Api, RefusesAGapsBufferTooSmallWithOrWithoutACallback) {
  const std::vector<std::int32_t> pairs = {0, 1, 100, 101, 200, 201, 300, 301, 400, 401};
  for (const bool callback : {false, true}) {
    std::size_t calls = 0;
    std::int32_t ends[6] = {-1, -1, -1, -1, -1, -1};
    gapcover_result r{};
    r.cover = 1;
    r.gaps = ends;
    r.gaps_room = 2;
    if (callback) {
      r.on_gaps = [](void* ctx, const std::int32_t*, std::size_t) {
        ++*static_cast<std::size_t*>(ctx);
        return 0;
      };
      r.gaps_context = &calls;
    }
    EXPECT_EQ(gapcover_solve(pairs.data(), pairs.size(), nullptr, &r), GAPCOVER_ERROR_GAPS_ROOM)
        << callback;
    EXPECT_EQ(r.gap_count, 5u) << callback;
    EXPECT_EQ(calls, 0u) << callback;
    EXPECT_EQ(std::vector<std::int32_t>(ends, ends + 6),
              (std::vector<std::int32_t>{0, 1, 100, 101, -1, -1}))
        << callback;
  }
  // A buffer of no room is given too; NULL with a callback is the callback's form.
  std::int32_t none[1] = {-1};
  gapcover_result r{};
  r.cover = 1;
  r.gaps = none;
  EXPECT_EQ(gapcover_solve(pairs.data(), pairs.size(), nullptr, &r), GAPCOVER_ERROR_GAPS_ROOM);
  EXPECT_EQ(none[0], -1);
  std::size_t gaps = 0;
  r = {};
  r.cover = 1;
  r.on_gaps = [](void* ctx, const std::int32_t*, std::size_t count) {
    *static_cast<std::size_t*>(ctx) += count;
    return 0;
  };
  r.gaps_context = &gaps;
  EXPECT_EQ(gapcover_solve(pairs.data(), pairs.size(), nullptr, &r), GAPCOVER_OK);
  EXPECT_EQ(gaps, 5u);
  EXPECT_EQ(r.gap_count, 5u);
}

TEST(Api, ReachesEveryErrorCode) {
  const std::int32_t one[] = {4};
  const std::int32_t three[] = {1, 5, 2};
  gapcover_result r{};
  EXPECT_EQ(gapcover_solve(one, 1, nullptr, nullptr), GAPCOVER_ERROR_ARGUMENT);
  EXPECT_EQ(gapcover_solve(nullptr, 3, nullptr, &r), GAPCOVER_ERROR_ARGUMENT);
  int status = 0;
  EXPECT_EQ(gapcover_run_fd(0, 1, 2, nullptr, nullptr), GAPCOVER_ERROR_ARGUMENT);
  EXPECT_EQ(gapcover_run_fd(-1, 1, 2, nullptr, &status), GAPCOVER_ERROR_ARGUMENT);
  // The count is checked before any coordinate is looked at.
  EXPECT_EQ(gapcover_solve(one, std::size_t{1} << 31, nullptr, &r), GAPCOVER_ERROR_TOO_MANY);
  r = {};
  r.cover = 1;
  EXPECT_EQ(gapcover_solve(one, 1, nullptr, &r), GAPCOVER_ERROR_SINGLE);
  std::int32_t ends[2];
  r = {};
  r.cover = 1;
  r.gaps = ends;
  r.gaps_room = 1;
  EXPECT_EQ(gapcover_solve(three, 3, nullptr, &r), GAPCOVER_ERROR_GAPS_ROOM);
  EXPECT_EQ(r.gap_count, 2u);
  // A temporary file where none can be made, with a budget that needs one.
  const std::vector<std::int32_t> many = random_values(5000000, 19, INT32_MIN, INT32_MAX);
  gapcover_options o;
  gapcover_options_init(&o);
  o.memory_budget = 1;
  o.temp_dir = "/nonexistent/gapcover";
  r = {};
  EXPECT_EQ(gapcover_solve(many.data(), many.size(), &o, &r), GAPCOVER_ERROR_TEMP_FILE);
  // A directory given is tried before the run, even one that would need no file.
  o.memory_budget = 0;
  o.temp_dir = "/proc";
  r = {};
  EXPECT_EQ(gapcover_solve(three, 3, &o, &r), GAPCOVER_ERROR_TEMP_FILE);
#if !defined(GAPCOVER_SANITIZED) && !defined(GAPCOVER_EMULATED)
  // No memory: a child whose address space ends just past what it has taken.
  const pid_t child = fork();
  if (child == 0) {
    rlimit l{};
    ::getrlimit(RLIMIT_AS, &l);
    std::FILE* maps = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (maps == nullptr || std::fscanf(maps, "%lu", &pages) != 1) ::_exit(2);
    l.rlim_cur = pages * static_cast<unsigned long>(::sysconf(_SC_PAGESIZE)) + (1 << 20);
    ::setrlimit(RLIMIT_AS, &l);
    gapcover_result m{};
    ::_exit(gapcover_solve(many.data(), many.size(), nullptr, &m) == GAPCOVER_ERROR_MEMORY ? 0 : 1);
  }
  int wait_status = 0;
  ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
  EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) << wait_status;
#endif
  for (const int code : {GAPCOVER_OK, GAPCOVER_ERROR_ARGUMENT, GAPCOVER_ERROR_TOO_MANY,
                         GAPCOVER_ERROR_MEMORY, GAPCOVER_ERROR_TEMP_FILE, GAPCOVER_ERROR_SINGLE,
                         GAPCOVER_ERROR_GAPS_ROOM, GAPCOVER_ERROR_CANCELLED}) {
    EXPECT_STRNE(gapcover_error_message(code), "unknown error") << code;
  }
  EXPECT_STREQ(gapcover_error_message(99), "unknown error");
  try {
    gapcover::solve(std::span<const std::int32_t>(one), {{}, {}, true, {}});
    ADD_FAILURE() << "no exception";
  } catch (const gapcover::error& e) {
    EXPECT_EQ(e.code(), GAPCOVER_ERROR_SINGLE);
  }
}

// Two solves of different data, sizes and thread counts overlap, so state shared between calls
// would show as a wrong answer in one of them.
TEST(Api, RunsTwiceAtOnceInTwoThreads) {
  const std::vector<std::int32_t> a = random_values(400000, 23, INT32_MIN, INT32_MAX);
  const std::vector<std::int32_t> b = random_values(300000, 29, -300, 300);
  std::thread first([&] {
    gapcover_options o;
    gapcover_options_init(&o);
    o.threads = 2;
    expect_solved(a, o, "first thread");
  });
  std::thread second([&] {
    gapcover_options o;
    gapcover_options_init(&o);
    o.threads = 3;
    expect_solved(b, o, "second thread");
  });
  // Both threads use a and b by reference, so they must be joined before those go out of scope.
  first.join();
  second.join();
}

TEST(Api, RunsOnDescriptorsAsTheCommandDoes) {
  const std::string input = "8\n20 1 11 10\n-4 35 36\n50\n";
  char in_name[] = "/tmp/gapcover-api-in-XXXXXX";
  char out_name[] = "/tmp/gapcover-api-out-XXXXXX";
  const int in = ::mkstemp(in_name), out = ::mkstemp(out_name);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  ASSERT_EQ(::write(in, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::lseek(in, 0, SEEK_SET);
  int status = -1;
  ASSERT_EQ(gapcover_run_fd(in, out, -1, nullptr, &status), GAPCOVER_OK);
  EXPECT_EQ(status, 0);
  std::string got(4096, '\0');
  got.resize(static_cast<std::size_t>(::pread(out, got.data(), got.size(), 0)));
  EXPECT_EQ(got, expected_lines(input).out);
  // A refused count: exit status 1, and its message nowhere when no descriptor is given.
  ASSERT_EQ(::ftruncate(in, 0), 0);
  ASSERT_EQ(::pwrite(in, "-3 1 2 3", 8, 0), 8);
  ::lseek(in, 0, SEEK_SET);
  EXPECT_EQ(gapcover::run_fd(in, out, -1), 1);
  // A temporary directory that takes no file: refused before anything is read.
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  gapcover_options o;
  gapcover_options_init(&o);
  o.temp_dir = "/proc";
  ::lseek(in, 0, SEEK_SET);
  ASSERT_EQ(gapcover_run_fd(in, out, err[1], &o, &status), GAPCOVER_OK);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(::lseek(in, 0, SEEK_CUR), 0);
  ::close(err[1]);
  char said[200] = {};
  EXPECT_GT(::read(err[0], said, sizeof said - 1), 0);
  EXPECT_STREQ(said, "gapcover: invalid temporary directory '/proc': No such file or directory\n");
  ::close(err[0]);
  ::close(in);
  ::close(out);
  std::remove(in_name);
  std::remove(out_name);
}

// Runs f in a child process and expects it to exit with 0: what f checks may kill a process.
template <class F>
void expect_in_child(F f, const std::string& what) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(f());
  int wait_status = 0;
  ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
  EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0)
      << what << ": " << (WIFSIGNALED(wait_status) ? "killed by signal " : "exit status ")
      << (WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : WEXITSTATUS(wait_status));
}

// The text of `n` coordinates for a run on descriptors.
std::string coordinates_text(std::size_t n) {
  std::string text = std::to_string(n) + "\n";
  for (const std::int32_t x : random_values(n, 41, -1000000, 1000000)) {
    text += std::to_string(x) + ' ';
  }
  return text;
}

// A closed pipe for output is a write error that the run reports; the host lives on, with its
// signal mask, its dispositions and its pipes as they were.
TEST(Api, NeverEndsItsHostOnAClosedPipe) {
  for (const std::size_t n : {std::size_t{3}, std::size_t{1000000}}) {
    for (const unsigned threads : {1u, 4u}) {
      const std::string at = std::to_string(n) + " coordinates, threads " + std::to_string(threads);
      expect_in_child(
          [&] {
            ::signal(SIGPIPE, SIG_DFL);
            const std::string text = coordinates_text(n);
            char in_name[] = "/tmp/gapcover-api-pipe-XXXXXX";
            const int in = ::mkstemp(in_name);
            std::remove(in_name);
            if (in < 0 ||
                ::write(in, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
              return 10;
            ::lseek(in, 0, SEEK_SET);
            int out[2], err[2];
            if (::pipe(out) != 0 || ::pipe(err) != 0) return 11;
            ::close(out[0]);
            sigset_t before, after;
            sigprocmask(SIG_SETMASK, nullptr, &before);
            gapcover_options o;
            gapcover_options_init(&o);
            o.threads = threads;
            int status = -1;
            if (gapcover_run_fd(in, out[1], err[1], &o, &status) != GAPCOVER_OK) return 12;
            if (status != 1) return 13;
            char said[256] = {};
            ::close(err[1]);
            const ssize_t got = ::read(err[0], said, sizeof said - 1);
            if (got < 0 || std::string(said) != "gapcover: write error: Broken pipe\n") return 14;
            sigprocmask(SIG_SETMASK, nullptr, &after);
            if (sigismember(&after, SIGPIPE) != sigismember(&before, SIGPIPE)) return 15;
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) return 16;
            struct sigaction now {};
            sigaction(SIGPIPE, nullptr, &now);
            if (now.sa_handler != SIG_DFL) return 17;
            return 0;
          },
          at);
    }
  }
  // A host that holds SIGPIPE blocked, with one of its own pending, keeps it.
  expect_in_child(
      [] {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        sigprocmask(SIG_BLOCK, &pipe, nullptr);
        ::raise(SIGPIPE);
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return 10;
        if (::write(in[1], "2 5 1", 5) != 5) return 11;
        ::close(in[1]);
        ::close(out[0]);
        int status = -1;
        if (gapcover_run_fd(in[0], out[1], -1, nullptr, &status) != GAPCOVER_OK || status != 1)
          return 12;
        sigset_t pending;
        sigpending(&pending);
        return sigismember(&pending, SIGPIPE) == 1 ? 0 : 13;
      },
      "a host's own pending SIGPIPE");
}

// Descriptors lent to the run keep their pipe sizes and flags; non-blocking ones are waited
// for as blocking ones are, on input and on output, with the same answer.
TEST(Api, LeavesLentDescriptorsAsTheyWereAndWaitsOnNonBlockingOnes) {
  const std::string text = coordinates_text(200000);
  const std::string expected = expected_lines(text).out;
  for (const bool non_blocking : {false, true}) {
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    if (non_blocking) {
      for (const int fd : {in[0], out[1]}) {
        ASSERT_EQ(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
      }
    }
    const int in_size = ::fcntl(in[0], F_GETPIPE_SZ), out_size = ::fcntl(out[1], F_GETPIPE_SZ);
    const int in_flags = ::fcntl(in[0], F_GETFL), out_flags = ::fcntl(out[1], F_GETFL);
    // The input arrives slowly, in pieces, and the output is read slowly.
    std::thread writer([&] {
      for (std::size_t at = 0; at < text.size();) {
        const std::size_t piece = std::min<std::size_t>(text.size() - at, 4096);
        const ssize_t put = ::write(in[1], text.data() + at, piece);
        if (put <= 0) break;
        at += static_cast<std::size_t>(put);
        if (at < 65536) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ::close(in[1]);
    });
    std::string got;
    std::thread reader([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      char buf[8192];
      for (ssize_t k; (k = ::read(out[0], buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<std::size_t>(k));
    });
    int status = -1;
    EXPECT_EQ(gapcover_run_fd(in[0], out[1], -1, nullptr, &status), GAPCOVER_OK);
    EXPECT_EQ(::fcntl(in[0], F_GETPIPE_SZ), in_size) << non_blocking;
    EXPECT_EQ(::fcntl(out[1], F_GETPIPE_SZ), out_size) << non_blocking;
    EXPECT_EQ(::fcntl(in[0], F_GETFL), in_flags) << non_blocking;
    EXPECT_EQ(::fcntl(out[1], F_GETFL), out_flags) << non_blocking;
    ::close(out[1]);
    writer.join();
    reader.join();
    EXPECT_EQ(status, 0) << non_blocking;
    EXPECT_TRUE(got == expected) << non_blocking << ": " << got.size() << " bytes";
    ::close(in[0]);
    ::close(out[0]);
  }
}

TEST(Api, ManPageIsCleanAndNamesEveryFunction) {
  const auto shell = [](const std::string& command) {
    std::string out;
    std::FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, got);
    ::pclose(p);
    return out;
  };
  if (shell("command -v groff").empty()) GTEST_SKIP() << "groff is not installed";
  EXPECT_EQ(shell("groff -man -ww -z " GAPCOVER_MAN_PAGE_3 " 2>&1"), "");
  const std::string page = shell("groff -man -Tascii -P-cbou " GAPCOVER_MAN_PAGE_3);
  for (const char* name :
       {"gapcover_solve", "gapcover_run_fd", "gapcover_options_init", "gapcover_error_message",
        "gapcover_version_number", "gapcover_version_string", "GAPCOVER_ERROR_ARGUMENT",
        "GAPCOVER_ERROR_TOO_MANY", "GAPCOVER_ERROR_MEMORY", "GAPCOVER_ERROR_TEMP_FILE",
        "GAPCOVER_ERROR_SINGLE", "GAPCOVER_ERROR_GAPS_ROOM", "gapcover_solve_cancellable",
        "gapcover_parse_size", "GAPCOVER_ERROR_CANCELLED"}) {
    EXPECT_NE(page.find(name), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace gapcover::testing
