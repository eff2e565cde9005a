// Every thread count against an oracle of the standard library's and against one thread: the
// same output, messages, status and bytes consumed, with blocks and jobs small enough to put
// their edges everywhere.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "input/sample.hpp"
#include "oracle.hpp"
#include "run/run.hpp"
#include "run/solve.hpp"
#include "run_outcome.hpp"
#include "sys/io.hpp"
#include "sys/memory.hpp"
#include "sys/pool.hpp"
#include "test_support.hpp"

namespace gapcover {
namespace {

using testing::outcome;
using testing::run_on;

// Workers kept for the whole test program, one pool for each count: starting threads for
// every run would cost more than the runs.
worker_pool* pool(unsigned threads) {
  static std::map<unsigned, mapped<worker_pool>> pools;
  mapped<worker_pool>& p = pools[threads];
  if (!p) {
    EXPECT_TRUE(p.allocate());
    p->start(threads);
  }
  return &*p;
}

// Blocks of `block` bytes and jobs of `job` values on `threads` workers of the pool, or, for
// 0 threads, one worker's run through the same blocks and jobs.
testing::run_setup threaded(output_mode mode, unsigned threads, std::size_t block,
                            std::size_t job) {
  testing::run_setup o;
  o.options.mode = mode;
  o.options.threads = threads;
  o.tuning.block_bytes = block;
  o.tuning.job_values = job;
  o.tuning.pool = threads != 0 ? pool(threads) : nullptr;
  o.tuning.one_thread_reference = threads == 0;
  return o;
}

// The one-thread reader and store, whatever the input's size.
testing::run_setup one_thread(output_mode mode = output_mode::lines) {
  testing::run_setup o;
  o.options.mode = mode;
  o.tuning.one_thread_reference = true;
  return o;
}

// The reference for every thread count: one thread's run, itself checked against the oracle
// (its messages only for whether it speaks), so that a fault both runs share shows.
outcome reference(const std::string& input, output_mode mode = output_mode::lines) {
  const outcome one = run_on(input, one_thread(mode));
  if (mode == output_mode::lines) {
    const testing::oracle_run o = testing::expected_lines(input);
    EXPECT_EQ(one.out, o.out) << input.substr(0, 200);
    EXPECT_EQ(one.status, o.status) << input.substr(0, 200);
    EXPECT_EQ(one.consumed, o.consumed) << input.substr(0, 200);
    EXPECT_EQ(!one.err.empty(), o.warns || o.status != 0) << one.err;
  }
  return one;
}

// Inputs of every shape the threaded run treats differently: sizes around its buckets, many
// equal values, negative and positive, text after the last coordinate, a count above what is
// given, and tokens the blocks cannot take (a letter, a stray sign, "5x", "5-3", a number out
// of range, long zero-padded numbers, '+' signs, long white space, tokens longer than a
// block).
std::vector<std::string> inputs() {
  std::mt19937 rng(20261220);
  std::vector<std::string> out;
  const auto number = [&](int shape) -> std::string {
    switch (shape) {
      case 0:
        return std::to_string(static_cast<std::int32_t>(rng()));
      case 1:
        return std::to_string(static_cast<int>(rng() % 7) - 3);
      case 2:
        return std::to_string(rng() % 1000);
      default: {
        // Zero-padded or with a '+': clean, but not what the fast path takes.
        std::string s(1, rng() % 2 != 0 ? '+' : '-');
        s.append(rng() % 15, '0').append(std::to_string(rng() % 100000));
        return s;
      }
    }
  };
  const std::vector<std::string> spoilers = {
      "x", "-", "+", "5x", "5-3", "2147483648", "-99999999999999999999", "7\x01", "0x10",
      // Out of range, zero-padded within sixteen bytes, where the wide parse reads them.
      "-00002147483649", "0002147483648"};
  for (int trial = 0; trial < 60; ++trial) {
    const int shape = trial % 4;
    const std::size_t n = trial % 10 == 0 ? 3000 : rng() % 400;
    std::string t(rng() % 3, ' ');
    t.append(std::to_string(n));
    const std::size_t given = trial % 6 == 1 ? n / 2 : n;
    const std::size_t spoil_at = trial % 5 == 2 ? rng() % (given + 1) : SIZE_MAX;
    for (std::size_t i = 0; i < given; ++i) {
      if (rng() % 17 == 0) {
        t.append(1 + rng() % 40, rng() % 2 != 0 ? '\n' : ' ');
      } else {
        t.append(" ");
      }
      if (trial % 8 == 5 && rng() % 50 == 0) {
        // A zero-padded number longer than most blocks, and now and then than all of them.
        t.append(rng() % 2 != 0 ? "-" : "").append(rng() % 4 == 0 ? 9000 : 20 + rng() % 80, '0');
      }
      t.append(i == spoil_at ? spoilers[rng() % spoilers.size()] : number(shape));
    }
    if (trial % 3 == 0) t.append(" 17 trailing text -5");
    if (trial % 7 == 3) t.append(200, '9');  // a long token after the last coordinate
    out.push_back(t);
  }
  return out;
}

TEST(Threads, WriteWhatOneThreadWritesWithEdgesEverywhere) {
  const std::vector<std::string> all = inputs();
  constexpr std::size_t kStep = testing::case_step(5);
  for (std::size_t k = 0; k < all.size(); k += kStep) {
    const std::string& input = all[k];
    const testing::text_path_for_case path(k / kStep);
    // The cover for some inputs; each input its own sizes, spread over the cases.
    for (const output_mode mode : {output_mode::lines, output_mode::cover}) {
      if (mode == output_mode::cover && k % 3 != 0) continue;
      const outcome expected = reference(input, mode);
      for (const unsigned threads : {0u, 1u, 2u + static_cast<unsigned>(k % 3), 8u}) {
        for (const std::size_t block : {5 + k % 7, 16 + k % 13, std::size_t{4096}}) {
          const testing::run_setup o = threaded(mode, threads, block, 1 + (k + block) % 9);
          // Served whole, or a few bytes a read as a pipe may.
          const std::size_t chunk = (k + threads) % 2 == 0 ? SIZE_MAX : 1 + k % 4;
          ASSERT_EQ(run_on(input, o, chunk), expected)
              << "input " << k << ", " << threads << " threads, block " << block << ", chunk "
              << chunk << ", mode " << static_cast<int>(mode) << "\n"
              << input.substr(0, 300);
        }
      }
    }
  }
}

// Line 2's jobs, and a run in memory's totals, start either way (carried from the job before
// or combined from every job's transfer), whatever the plan would choose, on one worker and
// on several, and write the same.
TEST(Threads, StartTheTotalsEitherWayOnOneWorkerOrMany) {
  const std::vector<std::string> all = inputs();
  constexpr std::size_t kStep = testing::case_step(7);
  std::mt19937 rng(41);
  for (std::size_t k = 0; k < all.size(); k += kStep) {
    const std::string& input = all[k];
    const outcome expected = reference(input);
    for (const tuning_starts starts : {tuning_starts::carried, tuning_starts::combined}) {
      for (const unsigned threads : {1u, 4u}) {
        testing::run_setup o = threaded(output_mode::lines, threads, 16 + k % 13, 1 + k % 9);
        o.tuning.starts = starts;
        ASSERT_EQ(run_on(input, o), expected)
            << "input " << k << ", " << threads << " threads, starts "
            << static_cast<int>(starts) << "\n"
            << input.substr(0, 300);
      }
    }
  }
  // In memory, against the lines of the same values as text.
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{1000},
                              std::size_t{300000}}) {
    std::vector<std::int32_t> a(n);
    std::uniform_int_distribution<std::int32_t> value(-1000000, 1000000);
    for (std::int32_t& x : a) x = value(rng);
    std::string text = std::to_string(n);
    for (const std::int32_t x : a) text += ' ' + std::to_string(x);
    const std::string expected = testing::expected_lines(text).out;
    for (const tuning_starts starts : {tuning_starts::carried, tuning_starts::combined}) {
      for (const unsigned threads : {1u, 4u}) {
        std::vector<std::int32_t> sorted(n);
        std::vector<std::uint64_t> totals(n + 1);
        solve_request rq;
        rq.coordinates = a;
        rq.sorted = sorted;
        rq.totals = totals;
        run_options options;
        options.threads = threads;
        run_tuning tuning;
        tuning.pool = pool(threads);
        tuning.starts = starts;
        const solve_result r = solve(rq, options, tuning);
        ASSERT_EQ(r.status, solve_status::ok);
        std::string got;
        for (const std::int32_t x : sorted) testing::append_value(got, x, ' ');
        got += '\n';
        for (const std::uint64_t t : totals) {
          testing::append_value(got, static_cast<std::int64_t>(t), ' ');
        }
        got += '\n';
        testing::append_value(got, static_cast<std::int64_t>(r.least_total), '\n');
        ASSERT_EQ(got, expected) << n << " values, " << threads << " threads, starts "
                                 << static_cast<int>(starts);
      }
    }
  }
}

// Runs input from a file, after `prefix` in it: the threads read it by offset.
outcome run_from_file(const std::string& prefix, const std::string& input, testing::run_setup o) {
  const std::string path = ::testing::TempDir() + "gapcover_threads_" + std::to_string(::getpid());
  {
    std::ofstream f(path, std::ios::binary);
    f << prefix << input;
  }
  int fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  ::lseek(fd, static_cast<off_t>(prefix.size()), SEEK_SET);
  o.input.at = fd_positioned_source(&fd);
  o.input.offset = prefix.size();
  o.input.bytes = input.size();
  testing::string_sink out, err;
  const run_result r = run(fd_source(&fd), out.sink(), err.sink(), o.options, o.tuning, o.input);
  const auto taken = static_cast<std::int64_t>(::lseek(fd, 0, SEEK_CUR)) -
                     static_cast<std::int64_t>(prefix.size());
  ::close(fd);
  std::remove(path.c_str());
  return {out.text, err.text, r.status, taken - r.unread};
}

TEST(Threads, ReadAFileByOffsetAsOneThreadReadsIt) {
  const std::vector<std::string> all = inputs();
#ifdef GAPCOVER_SANITIZED
  constexpr std::size_t kStep = 10;
#else
  constexpr std::size_t kStep = 2;
#endif
  for (std::size_t k = 0; k < all.size(); k += kStep) {
    const testing::text_path_for_case path(k / kStep);
    const outcome expected = reference(all[k]);
    const std::string prefix = k % 4 == 0 ? "a line before\n" : "";
    for (const unsigned threads : {0u, 1u, 3u, 8u}) {
      for (const std::size_t block : {5 + k % 7, 16 + k % 13, std::size_t{4096}}) {
        ASSERT_EQ(run_from_file(prefix, all[k], threaded(output_mode::lines, threads, block, 3)),
                  expected)
            << "input " << k << ", " << threads << " threads, block " << block;
      }
    }
  }
}

// Runs the file's text as a file read by offset from its start; the count is read through a
// source that serves the same text, as read(2) would.
outcome run_by_offset(testing::memory_file& file, testing::run_setup o,
                      std::size_t chunk = SIZE_MAX) {
  o.input.at = file.source();
  o.input.offset = 0;
  o.input.bytes = file.size;
  testing::memory_source src{file.data, chunk};
  testing::string_sink out, err;
  const run_result r = run(src.source(), out.sink(), err.sink(), o.options, o.tuning, o.input);
  return {out.text, err.text, r.status,
          static_cast<std::int64_t>(src.pos) - static_cast<std::int64_t>(r.unread)};
}

TEST(Threads, FailOnAFailedReadByOffsetAnywhere) {
  // A byte that cannot be read, anywhere before the last byte the run consumes, fails the
  // run, with no output. When it fails only once, the run fails too, or, when the failed read
  // was one ahead of what the run needed, answers as one thread: never a token read twice.
  const std::vector<std::string> all = inputs();
  const outcome failed{"", "gapcover: read error: Input/output error\n", 1, 0};
  int answered = 0, runs = 0;
  for (std::size_t k = 0; k < all.size(); k += 3) {
    const outcome whole = reference(all[k]);
    const std::size_t count_end = all[k].find_first_not_of(' ');
    if (whole.consumed < 8) continue;
    for (const unsigned threads : {0u, 1u, 3u, 8u}) {
      for (const std::size_t block : {5 + k % 7, std::size_t{4096}}) {
        for (int part = 1; part < 6; ++part) {
          const auto at = count_end + (static_cast<std::size_t>(whole.consumed) - count_end) *
                                          static_cast<std::size_t>(part) / 6;
          const testing::run_setup o = threaded(output_mode::lines, threads, block, 3);
          testing::memory_file bad{all[k], all[k].size(), at};
          outcome got = run_by_offset(bad, o, 3);
          got.consumed = 0;
          ASSERT_EQ(got, failed) << "input " << k << ", " << threads << " threads, block " << block
                                 << ", failing at " << at;
          testing::memory_file once{all[k], all[k].size(), at, true};
          got = run_by_offset(once, o, 3);
          ++runs;
          if (got.status == 0) {
            ++answered;
            ASSERT_EQ(got, whole) << "input " << k << ", once at " << at;
          } else {
            got.consumed = 0;
            ASSERT_EQ(got, failed) << "input " << k << ", once at " << at;
          }
        }
      }
    }
  }
  // Most failures were met where the run needed the bytes.
  EXPECT_LT(answered, runs / 4);
}

TEST(Threads, ReadAFileThatGrowsOrShrinksAsOneThreadReadsIt) {
  // The run learns the file's size at its start; whatever the file holds by the time it is
  // read is what one thread would have read: a token cut at the first size goes on, and a
  // file cut short ends where it ends.
  std::mt19937 rng(12);
  std::string values;
  for (int i = 0; i < 300; ++i) values.append(" ").append(std::to_string(rng() % 100000));
  struct change {
    std::string first;  // the file when the run begins
    std::string later;  // what has been added by the time it is read
  };
  const std::vector<change> changes = {
      {"302" + values + " 12", "34 5\n"},  // a number cut at the first size: 1234
      {"302" + values + " 12", " 34 5"},   // a whole number there
      {"303" + values + " 12 ", "34 5"},   // white space last
      {"302" + values, " -"},              // a sign, then the end
  };
  for (const change& c : changes) {
    const std::string now = c.first + c.later;
    const outcome expected = reference(now);
    for (const unsigned threads : {0u, 1u, 3u, 8u}) {
      for (const std::size_t block : {std::size_t{7}, std::size_t{64}, std::size_t{4096}}) {
        testing::memory_file grown{now, c.first.size()};
        EXPECT_EQ(run_by_offset(grown, threaded(output_mode::lines, threads, block, 3)), expected)
            << c.first.substr(c.first.size() - 8) << "|" << c.later << ", " << threads
            << " threads, block " << block;
      }
    }
  }
  // Cut short: the run was told of more than is there by the time it reads.
  const std::string whole = "300" + values;
  for (const std::size_t cut : {whole.size() / 3, whole.size() - 3}) {
    const std::string left = whole.substr(0, cut);
    const outcome expected = reference(left);
    for (const unsigned threads : {0u, 1u, 3u, 8u}) {
      for (const std::size_t block : {std::size_t{7}, std::size_t{64}, std::size_t{4096}}) {
        testing::memory_file shrunk{left, whole.size()};
        EXPECT_EQ(run_by_offset(shrunk, threaded(output_mode::lines, threads, block, 3)), expected)
            << "cut at " << cut << ", " << threads << " threads, block " << block;
      }
    }
  }
}

TEST(Threads, FailOnAReadErrorAsOneThreadDoes) {
  // The error right after a whole number, after white space, and in a number's middle.
  for (const std::string input : {"5 1 2 3", "5 1 2 3 ", "5 1 2 3 4 5", "4 1 x 3 4"}) {
    const outcome expected = run_on(input, one_thread(), SIZE_MAX, ECONNRESET);
    for (const std::size_t block : {std::size_t{2}, std::size_t{4}, std::size_t{64}}) {
      EXPECT_EQ(run_on(input, threaded(output_mode::lines, 4, block, 2), 2, ECONNRESET), expected)
          << input << ", block " << block;
    }
  }
}

// A reader of the output slower than the workers, as a pipe's can be: each write waits a
// moment and takes part of what it is given.
struct slow_sink {
  std::string text;

  byte_sink sink() { return {&slow_sink::write, this}; }

  static ssize_t write(void* ctx, const char* buf, std::size_t len) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    const std::size_t n = std::min<std::size_t>(len, 4096);
    static_cast<slow_sink*>(ctx)->text.append(buf, n);
    return static_cast<ssize_t>(n);
  }
};

TEST(Threads, WriteInOrderToAReaderSlowerThanTheWorkers) {
  // Enough values for the threads' output (fewer are written by one worker), in jobs that
  // the workers format far faster than they go out: the ring stays full, and the workers
  // sleep on it and are woken as jobs are written.
  std::mt19937 rng(20261221);
  constexpr int kValues = 140000;
  std::string input = std::to_string(kValues);
  for (int i = 0; i < kValues; ++i) {
    input.append(" ").append(std::to_string(static_cast<std::int32_t>(rng())));
  }
  const outcome expected = reference(input);
  for (const unsigned threads : {2u, 8u}) {
    testing::memory_source src{input, SIZE_MAX};
    slow_sink out;
    testing::string_sink err;
    const testing::run_setup o = threaded(output_mode::lines, threads, 4096, 1000);
    const run_result r = run(src.source(), out.sink(), err.sink(), o.options, o.tuning, o.input);
    EXPECT_EQ(out.text, expected.out) << threads << " threads";
    EXPECT_EQ(r.status, expected.status) << threads << " threads";
    EXPECT_EQ(err.text, expected.err) << threads << " threads";
  }
}

TEST(Threads, AgreeAtSizesWhereBucketsAndJobsAreMany) {
  // Enough values that many buckets and jobs are in use, of shapes that fill them unevenly,
  // from a pipe (laid out by the first block) and from a file (by a sample of all of it):
  // ascending and descending, where the first values span a sliver of the range, wide
  // values first and then narrow ones, which crowd into one bucket of every worker's store,
  // and a few keys far from a few others, each crowd counted by every worker; values at
  // both ends of the range, the widest text of both lines (the totals past 4 * 10^9); and
  // equal gaps with a short one every 300 values, after the second of which a job's walk
  // for line 2 goes on with one column, at a different place in every job.
  std::mt19937 rng(7);
  for (int shape = 0; shape < 10; ++shape) {
    const testing::text_path_for_case path(static_cast<std::size_t>(shape));
    std::string input = "200000";
    for (int i = 0; i < 200000; ++i) {
      // Shape 4: multiples of 2^16, on the edges of buckets.
      const std::int32_t x = shape == 0   ? static_cast<std::int32_t>(rng())
                             : shape == 1 ? static_cast<std::int32_t>(rng() % 2001) - 1000
                             : shape == 2 ? i  // ascending
                             : shape == 3 ? 42
                             : shape == 4 ? (static_cast<std::int32_t>(rng() % 64) - 32) * 65536
                             : shape == 5 ? (i < 5000 ? static_cast<std::int32_t>(rng())
                                                      : static_cast<std::int32_t>(rng() % 1000))
                             : shape == 6 ? 1000000000 - 9973 * i  // descending
                             : shape == 9 ? 5 * i - 4 * (i / 300)
                             : shape == 8
                                 ? (i % 2 == 0 ? INT32_MIN + static_cast<std::int32_t>(rng() % 3)
                                               : INT32_MAX - static_cast<std::int32_t>(rng() % 3))
                             : rng() % 4 != 0 ? -7 + static_cast<std::int32_t>(rng() % 3)
                                              : 1000000 + static_cast<std::int32_t>(rng() % 2);
      input.append(" ").append(std::to_string(x));
    }
    const outcome expected = reference(input);
    for (const unsigned threads : {1u, 4u}) {
      const testing::run_setup o = threaded(output_mode::lines, threads, 10000, 1000);
      EXPECT_TRUE(run_on(input, o) == expected)
          << "shape " << shape << ", " << threads << " threads";
      EXPECT_TRUE(run_from_file("", input, o) == expected)
          << "shape " << shape << ", " << threads << " threads, from a file";
    }
  }
}

TEST(Sample, TakesWholeNumbersFromWindowsLessTheirExtremes) {
  // The layout's sample of a file: nothing from a file smaller than its windows or one
  // without a clean number, and from a large one only numbers that are in it, whole (a
  // window cuts tokens at both ends), less the lowest and highest hundredth.
  const std::string path = ::testing::TempDir() + "gapcover_sample_" + std::to_string(::getpid());
  const auto sample_of = [&](const std::string& text) {
    {
      std::ofstream f(path, std::ios::binary);
      f << text;
    }
    int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    std::vector<std::int32_t> out(kSampleCapacity);
    const file_region file{fd_positioned_source(&fd), 0, text.size()};
    out.resize(sample_file(file, out.data()));
    ::close(fd);
    return out;
  };
  EXPECT_TRUE(sample_of("3 1 2 3").empty());
  EXPECT_TRUE(sample_of(std::string(kSampleWindows * kSampleWindowBytes, 'x')).empty());
  // Values 1000 to 9999 one after another, after wide ones that fill the first window.
  std::string text;
  while (text.size() < 3 * kSampleWindowBytes) text.append("-2000000000 2000000000 ");
  for (int v = 0; text.size() < 4 * kSampleWindows * kSampleWindowBytes; ++v) {
    text.append(std::to_string(1000 + v % 9000)).append(" ");
  }
  const std::vector<std::int32_t> got = sample_of(text);
  ASSERT_GT(got.size(), kSampleWindows * 100);
  EXPECT_GE(*std::min_element(got.begin(), got.end()), 1000);
  EXPECT_LE(*std::max_element(got.begin(), got.end()), 9999);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace gapcover
