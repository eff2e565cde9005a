// Runs that keep their coordinates in sorted runs in a temporary file and merge them: the
// oracle's bytes at every run size, thread count and block size, nothing left in the
// directory afterwards, and one line when the directory fails.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "oracle.hpp"
#include "run/run.hpp"
#include "run_outcome.hpp"
#include "test_support.hpp"

namespace gapcover {
namespace {

using testing::outcome;
using testing::run_on;

// A fresh directory for one test's temporary files, removed with the object.
struct scratch_dir {
  std::string path;
  scratch_dir() {
    std::string t = ::testing::TempDir() + "gapcover_spill_XXXXXX";
    EXPECT_NE(::mkdtemp(t.data()), nullptr);
    path = t;
  }
  ~scratch_dir() { ::rmdir(path.c_str()); }
  // The names in it.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(path.c_str())) {
      while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      ::closedir(d);
    }
    return names;
  }
};

// Runs of `run_values` values in dir, read on `threads` workers in blocks of `block` bytes,
// merged in ranges of about `range` values and written in jobs of `job` values (0: the
// measured defaults); 0 run values for the run in memory.
testing::run_setup spilling(output_mode mode, std::size_t run_values, const std::string& dir,
                            unsigned threads = 1, std::size_t block = 0, std::size_t range = 0,
                            std::size_t job = 0) {
  testing::run_setup o;
  o.options.mode = mode;
  o.options.threads = threads;
  o.options.temp_dir = dir.c_str();
  o.tuning.block_bytes = block;
  o.tuning.run_values = run_values;
  o.tuning.range_values = range;
  o.tuning.job_values = job;
  o.tuning.one_thread_reference = threads == 0;
  return o;
}

// Coordinates of the shapes that runs split differently: spread, few distinct values around
// zero, all equal, ascending, descending.
std::string coordinates(int shape, std::size_t n, std::mt19937& rng) {
  std::string t;
  for (std::size_t i = 0; i < n; ++i) {
    const auto k = static_cast<std::int64_t>(i);
    const std::int64_t x = shape == 0   ? static_cast<std::int32_t>(rng())
                           : shape == 1 ? static_cast<std::int64_t>(rng() % 7) - 3
                           : shape == 2 ? -5
                           : shape == 3 ? k - 1000
                                        : 2147483647 - 3 * k;
    t.append(" ").append(std::to_string(x));
  }
  return t;
}

TEST(Spill, WritesTheOraclesBytesAtEveryRunSize) {
  std::mt19937 rng(20261220);
  std::vector<std::string> inputs = {"0", "1 7", "2 5 -5", "3 1 1 1", "4 20 1 11 10"};
  for (int shape = 0; shape < 5; ++shape) {
    for (const std::size_t n : {std::size_t{9}, std::size_t{300}, std::size_t{900}}) {
      inputs.push_back(std::to_string(n) + coordinates(shape, n, rng));
      // A count above what is given: its zeros stand among the runs' values.
      inputs.push_back(std::to_string(n + 40) + coordinates(shape, n, rng));
      // A failed read part way, or at the first coordinate: the one-thread reader takes over
      // from it.
      inputs.push_back(std::to_string(n) + coordinates(shape, n / 2, rng) + " x 5 6");
      inputs.push_back(std::to_string(n) + " -r" + coordinates(shape, n, rng));
    }
  }
  const scratch_dir dir;
  constexpr std::size_t kStep = testing::case_step(3);
  for (std::size_t k = 0; k < inputs.size(); k += kStep) {
    const std::string& input = inputs[k];
    const testing::text_path_for_case path(k);
    const testing::oracle_run lines = testing::expected_lines(input);
    const outcome cover = run_on(input, spilling(output_mode::cover, 0, dir.path, 0));
    // Runs of one value and of many, merged in ranges of a few values and of the default.
    struct sizes {
      std::size_t run_values, range;
    };
    for (const sizes z :
         {sizes{1, 256}, sizes{2, 16}, sizes{3, 3}, sizes{7, 1}, sizes{64, 5}, sizes{1000, 0}}) {
      for (const unsigned threads : {1u, 4u}) {
        // Blocks of a few bytes and of the default size, served whole or as a pipe may, and
        // jobs of a few values.
        const std::size_t block = (k + z.run_values) % 2 == 0 ? 5 + k % 7 : 0;
        const std::size_t chunk = (k + threads) % 3 == 0 ? 1 + k % 5 : SIZE_MAX;
        const std::size_t job = 1 + (k + z.range) % 9;
        // Runs of a value or two only while there are few values: thousands of runs cost
        // a file write each (and in the workers' rounds a sort's scratch each)
        // and say no more.
        const std::size_t run_values =
            std::max(z.run_values, input.size() / (block != 0 ? 100 : 500));
        const std::string where = "input " + std::to_string(k) + ", runs of " +
                                  std::to_string(run_values) + ", ranges of " +
                                  std::to_string(z.range) + ", " + std::to_string(threads) +
                                  " threads, block " + std::to_string(block) + ", job " +
                                  std::to_string(job) + "\n" + input.substr(0, 200);
        const auto options = [&](output_mode mode) {
          return spilling(mode, run_values, dir.path, threads, block, z.range, job);
        };
        const outcome o = run_on(input, options(output_mode::lines), chunk);
        EXPECT_EQ(o.out, lines.out) << where;
        EXPECT_EQ(o.status, lines.status) << where;
        EXPECT_EQ(o.consumed, lines.consumed) << where;
        EXPECT_EQ(!o.err.empty(), lines.warns || lines.status != 0) << where << o.err;
        if ((k + threads) % 2 == 0) {
          EXPECT_EQ(run_on(input, options(output_mode::cover), chunk), cover) << where;
        }
      }
    }
  }
  EXPECT_TRUE(dir.entries().empty());
}

TEST(Spill, MergesRunsOfTheBucketedStore) {
  // Runs past the store's sample, so that each is kept in buckets and sorted bucket by bucket.
  std::mt19937 rng(11);
  const scratch_dir dir;
  for (int shape = 0; shape < 5; ++shape) {
    const std::string input = "300000" + coordinates(shape, 300000, rng);
    const testing::oracle_run lines = testing::expected_lines(input);
    const outcome cover = run_on(input, spilling(output_mode::cover, 0, dir.path, 0));
    for (const std::size_t run_values : {std::size_t{70000}, std::size_t{150000}}) {
      const outcome o =
          run_on(input, spilling(output_mode::lines, run_values, dir.path, 4, 0, 0, 1000));
      EXPECT_TRUE(o.out == lines.out && o.status == 0 && o.err.empty())
          << "shape " << shape << ", runs of " << run_values;
      EXPECT_TRUE(run_on(input, spilling(output_mode::cover, run_values, dir.path)) == cover)
          << "shape " << shape << ", runs of " << run_values;
    }
  }
  EXPECT_TRUE(dir.entries().empty());
}

TEST(Spill, WritesRunsOnlyWhereOneWorkerWould) {
  // Runs of 50 values: a run is written, on every thread count and block size, once a value
  // past the first 50 is kept (a failed read keeps its 0), and never before; a directory that
  // cannot be had shows which.
  std::mt19937 rng(29);
  struct row {
    const char* name;
    std::string input;
    bool spills;
  };
  const std::vector<row> rows = {
      {"49 values, then a failed read", "100" + coordinates(0, 49, rng) + " x", false},
      {"50 values, then a failed read", "100" + coordinates(0, 50, rng) + " x", true},
      {"49 values, then the end", "100" + coordinates(0, 49, rng), false},
      {"50 values, the whole count", "50" + coordinates(0, 50, rng), false},
      {"51 values, the whole count", "51" + coordinates(0, 51, rng), true},
      {"a long token at 30",
       "50" + coordinates(0, 30, rng) + " +00000000000000000000000001" + coordinates(0, 19, rng),
       false},
      {"a long token at 30, then past the run",
       "60" + coordinates(0, 30, rng) + " +00000000000000000000000001" + coordinates(0, 29, rng),
       true},
  };
  const std::string missing = "/nonexistent/gapcover-test";
  for (const row& r : rows) {
    const testing::oracle_run lines = testing::expected_lines(r.input);
    for (const unsigned threads : {1u, 2u, 4u}) {
      for (const std::size_t block : {std::size_t{0}, std::size_t{6}, std::size_t{64}}) {
        const outcome o =
            run_on(r.input, spilling(output_mode::lines, 50, missing, threads, block));
        const std::string where = std::string(r.name) + ", " + std::to_string(threads) +
                                  " threads, block " + std::to_string(block);
        if (r.spills) {
          EXPECT_EQ(o.out, "") << where;
          EXPECT_EQ(o.status, 1) << where;
          EXPECT_NE(o.err.find("gapcover: temporary file in " + missing), std::string::npos)
              << where << ": " << o.err;
        } else {
          EXPECT_EQ(o.out, lines.out) << where;
          EXPECT_EQ(o.status, 0) << where << ": " << o.err;
        }
      }
    }
  }
}

TEST(Spill, FailsInOneLineWhenTheDirectoryFails) {
  const std::string input = "5 9 8 7 6 5 rest";
  const outcome missing =
      run_on(input, spilling(output_mode::lines, 2, "/nonexistent/gapcover-test"));
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "gapcover: temporary file in /nonexistent/gapcover-test: No such file or directory\n");

  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const scratch_dir dir;
  if (std::system(
          ("mount -t tmpfs -o size=64k gapcover-test " + dir.path + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "a tmpfs could not be mounted here";
  }
  // 400 KB of runs into 64 KiB: the first run that does not fit ends the run, writing nothing.
  std::mt19937 rng(3);
  const std::string big = "100000" + coordinates(0, 100000, rng);
  for (const output_mode mode : {output_mode::lines, output_mode::cover}) {
    const outcome full = run_on(big, spilling(mode, 1000, dir.path, 4, 4096));
    EXPECT_EQ(full.out, "");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "gapcover: temporary file in " + dir.path + ": No space left on device\n");
  }
  EXPECT_TRUE(dir.entries().empty());
  EXPECT_EQ(std::system(("umount " + dir.path).c_str()), 0);
}

}  // namespace
}  // namespace gapcover
