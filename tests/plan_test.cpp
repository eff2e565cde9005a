// How many workers a run plans: none below the count where threads pay, then more as the count
// grows, never more than the thread count, and the tests' pool whole whatever the count.
#include "run/plan.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "run/run.hpp"
#include "sys/memory.hpp"
#include "sys/pool.hpp"

namespace gapcover {
namespace {

// A budget no row comes near, so that the machine's memory does not lower the workers.
constexpr std::uint64_t kAmpleBudget = std::uint64_t{1} << 40;

struct workers_row {
  const char* name;
  std::int64_t n;             // the count as read
  unsigned threads;           // after -j and the CPUs
  std::uint64_t input_bytes;  // 0: a pipe
  bool threaded;
  unsigned workers;
};

TEST(Plan, RunsMoreWorkersAsTheCountGrows) {
  constexpr std::int64_t k2e17 = std::int64_t{1} << 17;
  const workers_row rows[] = {
      {"below 2^17 no thread", k2e17 - 1, 15, 0, false, 1},
      {"from 2^17 four", k2e17, 15, 0, true, 4},
      {"a file under 2 MiB none", k2e17, 15, (std::uint64_t{2} << 20) - 1, false, 1},
      {"one thread asked for", 100'000'000, 1, 0, false, 1},
      {"fewer threads than would pay", 10'000'000, 2, 0, true, 2},
      {"eight at 10^7", 10'000'000, 15, 0, true, 8},
      {"eight from a file at 10^7", 10'000'000, 15, 109'827'792, true, 8},
      {"no more than a file's blocks", 10'000'000, 15, std::uint64_t{5} << 20, true, 6},
      {"fourteen just below 15^2 * 2^17", 15 * 15 * k2e17 - 1, 15, 0, true, 14},
      {"fifteen from 15^2 * 2^17", 15 * 15 * k2e17, 15, 0, true, 15},
      {"all at 10^8", 100'000'000, 15, 0, true, 15},
      {"the largest count on 1024", 2'147'483'647, 1024, 0, true, 127},
  };
  for (const workers_row& row : rows) {
    run_options o;
    o.threads = row.threads;
    o.memory_budget = kAmpleBudget;
    const run_plan p = plan_run(row.n, row.input_bytes, o);
    EXPECT_EQ(!p.least, row.threaded) << row.name;
    EXPECT_EQ(p.workers, row.workers) << row.name;
  }
}

TEST(Plan, TakesTheTestsPoolWholeForAnyCount) {
  mapped<worker_pool> pool;
  ASSERT_TRUE(pool.allocate());
  pool->start(8);
  for (const std::int64_t n : {std::int64_t{3}, std::int64_t{1000}, std::int64_t{10'000'000}}) {
    run_options o;
    o.threads = 8;
    o.memory_budget = kAmpleBudget;
    run_tuning t;
    t.block_bytes = 5;
    t.pool = &*pool;
    const run_plan p = plan_run(n, 0, o, t);
    EXPECT_FALSE(p.least) << n;
    EXPECT_EQ(p.workers, pool->size()) << n;
  }
}

TEST(Plan, FitsItsWorkersInASmallBudget) {
  // -S holds the coordinates' share past the workers' buffers, 7 MiB for the first and 3 MiB
  // for each further one; a smaller one runs on fewer, the least on four. Rounds of a few
  // hundred thousand or million values are read in blocks of an eighth of a worker's part of a
  // round (about 11 bytes a value), up to 1 MiB.
  struct budget_row {
    const char* name;
    std::uint64_t budget;
    std::int64_t n;
    unsigned workers;
    std::size_t block_bytes;
  };
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  const budget_row rows[] = {
      {"the least on four", 1, 10'000'000, 4, (std::size_t{1} << 18) * 11 / 32},
      {"9M as the least", 9 * kMiB, 30'000'000, 4, (std::size_t{1} << 18) * 11 / 32},
      // Its 12 MiB past the fixed 8 MiB hold a round of 4.6 bytes a value.
      {"20M on five", 20 * kMiB, 30'000'000, 5, std::size_t{12 * kMiB / 46 * 10} * 11 / 40},
      {"64M on all", 64 * kMiB, 100'000'000, 15, std::size_t{1} << 20},
      {"in memory, as planned", 64 * kMiB, 1'000'000, 4, std::size_t{1} << 20},
  };
  for (const budget_row& row : rows) {
    run_options o;
    o.threads = 15;
    o.memory_budget = row.budget;
    const run_plan p = plan_run(row.n, 0, o);
    EXPECT_FALSE(p.least) << row.name;
    EXPECT_EQ(p.workers, row.workers) << row.name;
    EXPECT_EQ(p.block_bytes, row.block_bytes) << row.name;
  }
}

}  // namespace
}  // namespace gapcover
