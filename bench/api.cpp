// The library's in-memory run, timed in-process against std::sort followed by the recurrence
// in a loop: `gapcover_bench_api FILE THREADS RUNS`. Reads the count and the coordinates of
// FILE (as gapcover_gen writes them: clean decimal integers) before any timing, and prints
// the median and the spread of RUNS runs of each, in seconds, and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gapcover.h"

namespace {

struct spread {
  double min, median, max;
};

template <class F>
spread time_runs(int runs, const std::vector<std::int32_t>& input, F f) {
  std::vector<double> t;
  for (int r = 0; r < runs; ++r) {
    std::vector<std::int32_t> a = input;
    const auto start = std::chrono::steady_clock::now();
    f(a);
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return {t.front(), t[t.size() / 2], t.back()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: gapcover_bench_api FILE THREADS RUNS\n");
    return 2;
  }
  const auto threads = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  const int runs = std::atoi(argv[3]);
  std::ifstream file(argv[1], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const char* p = text.c_str();
  char* end = nullptr;
  const auto n = std::strtoull(p, &end, 10);
  std::vector<std::int32_t> input(n);
  for (auto& x : input) {
    p = end;
    x = static_cast<std::int32_t>(std::strtol(p, &end, 10));
  }
  std::uint64_t ours = 0, theirs = 0;
  const spread lib = time_runs(runs, input, [&](std::vector<std::int32_t>& a) {
    gapcover_options o;
    gapcover_options_init(&o);
    o.threads = threads;
    gapcover_result r{};
    r.sorted = a.data();
    if (gapcover_solve(a.data(), a.size(), &o, &r) != GAPCOVER_OK) std::abort();
    ours = r.least_total;
  });
  const spread plain = time_runs(runs, input, [&](std::vector<std::int32_t>& a) {
    std::sort(a.begin(), a.end());
    std::int64_t prev = 0, cur = std::numeric_limits<std::int64_t>::max() / 4;
    for (std::size_t i = 1; i < a.size(); ++i) {
      const std::int64_t next = std::min(prev, cur) + (std::int64_t{a[i]} - a[i - 1]);
      prev = cur;
      cur = next;
    }
    theirs = a.size() >= 2 ? static_cast<std::uint64_t>(cur) : 0;
  });
  if (ours != theirs) {
    std::fprintf(stderr, "least totals differ: %llu and %llu\n",
                 static_cast<unsigned long long>(ours), static_cast<unsigned long long>(theirs));
    return 1;
  }
  std::printf("gapcover_solve, in place, %u threads: %.4f s (%.4f-%.4f)\n", threads, lib.median,
              lib.min, lib.max);
  std::printf("std::sort and the recurrence:       %.4f s (%.4f-%.4f)\n", plain.median, plain.min,
              plain.max);
  std::printf("ratio: %.2fx\n", plain.median / lib.median);
  return 0;
}
