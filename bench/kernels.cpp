// The text's kernels one by one, each family against the plain one and the standard library:
// `gapcover_bench_kernels [VALUES [RUNS]]`. For uniform 32-bit values, short ones (0 to
// 999,999) and ones padded with zeros to twelve digits (fixed seeds): the block parser
// against std::from_chars over the same text, and the formatting of sorted coordinates and
// of their running totals against std::to_chars. Prints ns a value and MB/s of text, the
// median of RUNS runs, on the calling thread alone.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "output/line_format.hpp"
#include "text/block_parser.hpp"
#include "text/fast_path.hpp"
#include "totals/running_totals.hpp"

namespace {

using namespace gapcover;

// Text of n values as a generator writes it: values separated by one space, in the shape
// given, and the padding the block parser reads past its end.
std::string text_of(const std::vector<std::int32_t>& values, bool padded) {
  std::string t;
  char buf[32];
  for (const std::int32_t v : values) {
    if (padded) {
      std::snprintf(buf, sizeof buf, "%012d ", v);
      t += buf;
    } else {
      const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
      t.append(buf, end).push_back(' ');
    }
  }
  return t;
}

std::vector<std::int32_t> values_of(const char* shape, std::size_t n) {
  std::mt19937 rng(7);
  std::vector<std::int32_t> v(n);
  const bool shorter = std::string(shape) != "uniform";
  for (std::int32_t& x : v) {
    x = shorter ? static_cast<std::int32_t>(rng() % 1000000) : static_cast<std::int32_t>(rng());
  }
  return v;
}

// The median of runs of f, in seconds.
template <class F>
double median_seconds(int runs, F f) {
  std::vector<double> t;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

void row(const char* what, const char* shape, const char* who, double seconds, std::size_t n,
         std::size_t bytes) {
  std::printf("%-10s %-8s %-14s %8.2f ns/value %9.0f MB/s\n", what, shape, who,
              seconds * 1e9 / static_cast<double>(n), static_cast<double>(bytes) / seconds / 1e6);
}

const char* name_of(text_path p) {
  switch (p) {
    case text_path::plain:
      return "plain";
    case text_path::vector:
      return "vector";
    case text_path::wide:
      return "wide";
    case text_path::wide512:
      return "wide512";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 15;
  std::vector<std::int32_t> out(n + 16);
  std::string formatted((n + 16) * max_value_chars, ' ');
  long long sink = 0;
  for (const char* shape : {"uniform", "short", "padded"}) {
    const std::vector<std::int32_t> values = values_of(shape, n);
    std::string text = text_of(values, std::string(shape) == "padded");
    const std::size_t size = text.size();
    text.append(block_padding, ' ');
    for (const text_path p : text_paths()) {
      use_text_path(p);
      const double s = median_seconds(runs, [&] {
        const block_scan scan = parse_block(text.data(), size, out.data());
        if (scan.values != n) std::abort();
        sink += out[n / 2];
      });
      row("parse", shape, name_of(p), s, n, size);
    }
    const double from = median_seconds(runs, [&] {
      const char* q = text.data();
      const char* const end = text.data() + size;
      for (std::size_t i = 0; i < n; ++i) {
        while (*q == ' ') ++q;
        q = std::from_chars(q, end, out[i]).ptr;
      }
      sink += out[n / 2];
    });
    row("parse", shape, "from_chars", from, n, size);

    std::vector<std::int32_t> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    for (const text_path p : text_paths()) {
      use_text_path(p);
      std::size_t bytes = 0;
      const double c = median_seconds(runs, [&] {
        bytes = static_cast<std::size_t>(format_coordinates(sorted, formatted.data()) -
                                         formatted.data());
        sink += formatted[bytes / 2];
      });
      row("coords", shape, name_of(p), c, n, bytes);
      const double t = median_seconds(runs, [&] {
        running_totals totals;
        totals.start(sorted[0]);
        bytes = static_cast<std::size_t>(
            format_totals(totals, std::span<const std::int32_t>(sorted).subspan(1),
                          formatted.data()) -
            formatted.data());
        sink += formatted[bytes / 2];
      });
      row("totals", shape, name_of(p), t, n - 1, bytes);
    }
    std::size_t bytes = 0;
    const double to = median_seconds(runs, [&] {
      char* q = formatted.data();
      for (const std::int32_t v : sorted) {
        q = std::to_chars(q, q + 16, v).ptr;
        *q++ = ' ';
      }
      bytes = static_cast<std::size_t>(q - formatted.data());
      sink += formatted[bytes / 2];
    });
    row("coords", shape, "to_chars", to, n, bytes);
  }
  use_text_path(text_paths().back());
  return sink == 42 ? 1 : 0;
}
