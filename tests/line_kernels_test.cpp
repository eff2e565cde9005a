// The line kernels of every family against std::to_chars, byte for byte: spans of
// coordinates (a negative part, then the rest) and spans of running totals, of every length
// that the kernels' steps of four, of two and of one cut differently, with every digit count
// and the bounds 10^k - 1 and 10^k, INT32_MIN and INT32_MAX, and totals up to 2^32 - 1. And
// the walk of a span's gaps that line 2's starts come from, against the walk one gap at a
// time.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "output/line_format.hpp"
#include "text/fast_path.hpp"
#include "text/kernels.hpp"
#include "text/writer.hpp"
#include "totals/running_totals.hpp"
#include "totals/transfer.hpp"

namespace gapcover {
namespace {

template <class T>
void append_number(std::string& s, T v) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  s.append(digits, end);
  s.push_back(' ');
}

// The room the kernels are given: widest_value_chars a value and 2 * max_value_chars more,
// then a guard of bytes that no kernel may touch.
constexpr std::size_t kGuard = 64;
constexpr char kGuardByte = '\x5a';
std::size_t room(std::size_t values) {
  return values * widest_value_chars + 2 * max_value_chars;
}
std::vector<char> room_for(std::size_t values) {
  std::vector<char> buf(room(values) + kGuard, '\0');
  std::fill(buf.end() - kGuard, buf.end(), kGuardByte);
  return buf;
}
bool guard_intact(const std::vector<char>& buf) {
  return std::all_of(buf.end() - kGuard, buf.end(), [](char c) { return c == kGuardByte; });
}

// Sorted spans that put every digit count and bound where each step of the kernels takes
// it: the bounds alone, and runs of 0 to 40 values drawn from ranges of every width.
std::vector<std::vector<std::int32_t>> spans() {
  std::vector<std::int32_t> bounds = {0, std::numeric_limits<std::int32_t>::min(),
                                      std::numeric_limits<std::int32_t>::max()};
  std::int64_t p = 1;
  for (int k = 1; k <= 9; ++k) {
    p *= 10;
    for (const std::int64_t v : {p - 1, p, p + 1}) {
      bounds.push_back(static_cast<std::int32_t>(v));
      bounds.push_back(static_cast<std::int32_t>(-v));
    }
  }
  std::sort(bounds.begin(), bounds.end());
  std::vector<std::vector<std::int32_t>> all = {bounds};
  std::mt19937 rng(37);
  // Ranges of every digit count, so that each count has stretches as long as every step.
  const std::int64_t widths[] = {9,      99,      999,      9999,      99999,
                                 999999, 9999999, 99999999, 999999999, std::int64_t{1} << 31};
  // And longer spans, whose totals cross a digit count within a step of eight and not.
  std::vector<std::size_t> lengths(41);
  std::iota(lengths.begin(), lengths.end(), std::size_t{0});
  lengths.insert(lengths.end(), {64, 200, 1000});
  for (const std::size_t n : lengths) {
    for (const std::int64_t w : widths) {
      for (const std::int64_t lo : {-w, std::int64_t{0}, -w / 2}) {
        std::uniform_int_distribution<std::int64_t> d(
            std::max<std::int64_t>(lo, std::numeric_limits<std::int32_t>::min()),
            std::min<std::int64_t>(lo + w, std::numeric_limits<std::int32_t>::max()));
        std::vector<std::int32_t> s(n);
        for (auto& x : s) x = static_cast<std::int32_t>(d(rng));
        std::sort(s.begin(), s.end());
        all.push_back(s);
      }
    }
  }
  // Every window of the bounds, so that each digit count starts at every place of a step.
  for (std::size_t from = 0; from < bounds.size(); ++from) {
    all.emplace_back(bounds.begin() + static_cast<long>(from),
                     bounds.begin() + static_cast<long>(std::min(bounds.size(), from + 9)));
  }
  return all;
}

TEST(LineKernels, FormatCoordinatesAndTotalsAsToCharsOnEveryFamily) {
  const auto all = spans();
  for_each_text_family([&](auto family, const char* name) {
    using kernels = typename decltype(family)::template kernels<generic_kernels>;
    for (const std::vector<std::int32_t>& s : all) {
      const std::string at = std::string(name) + ", " + std::to_string(s.size()) + " values from " +
                             (s.empty() ? std::string("none") : std::to_string(s.front()));
      // Line 1: the negative values first, then the rest.
      std::string expected;
      for (const std::int32_t x : s) append_number(expected, x);
      const auto split =
          static_cast<std::size_t>(std::lower_bound(s.begin(), s.end(), 0) - s.begin());
      std::vector<char> buf = room_for(s.size());
      char* end = kernels::format_coordinates(s, split, buf.data());
      ASSERT_EQ(std::string(buf.data(), end), expected) << "coordinates, " << at;
      ASSERT_TRUE(guard_intact(buf)) << "coordinates past their room, " << at;
      if (s.size() < 2) continue;
      // Line 2 from the second coordinate on, against the recurrence taken a value at a time.
      running_totals oracle, totals;
      oracle.start(s[0]);
      totals.start(s[0]);
      expected.clear();
      for (std::size_t i = 1; i < s.size(); ++i) {
        append_number(expected, static_cast<std::uint64_t>(oracle.push(s[i])));
      }
      buf = room_for(s.size() - 1);  // the totals of s[1, n)
      end = kernels::format_totals(totals, std::span<const std::int32_t>(s).subspan(1), buf.data());
      ASSERT_EQ(std::string(buf.data(), end), expected) << "totals, " << at;
      ASSERT_TRUE(guard_intact(buf)) << "totals past their room, " << at;
      EXPECT_EQ(totals.total(), oracle.total()) << at;
      EXPECT_EQ(totals.previous_total(), oracle.previous_total()) << at;
    }
  });
  if (const std::string skipped = text_families_skipped(); !skipped.empty()) {
    GTEST_SKIP() << "no family " << skipped << " on this processor";
  }
}

// Every family's walk of the gaps gives the transfer, and leaves the columns, that the walk
// one gap at a time does: spans of every length about the lanes' cuts (a multiple of 64 and
// either side), of equal values (whose columns never couple), of gaps up to 2^32 - 1, from a
// stretch's start and from columns that earlier gaps coupled or not.
TEST(LineKernels, WalkTheGapsAsOneGapAtATimeOnEveryFamily) {
  std::mt19937 rng(41);
  const auto sorted = [&](std::size_t n, std::int64_t lo, std::int64_t hi) {
    std::uniform_int_distribution<std::int64_t> d(lo, hi);
    std::vector<std::int32_t> v(n);
    for (auto& x : v) x = static_cast<std::int32_t>(d(rng));
    std::sort(v.begin(), v.end());
    return v;
  };
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  struct row {
    const char* name;
    std::vector<std::int32_t> before, span;  // gaps walked one at a time, then by the kernel
  };
  std::vector<row> rows;
  for (const std::size_t n : std::initializer_list<std::size_t>{0, 1, 100, 255, 256, 257, 319, 320,
                                                                321, 511, 512, 1000, 1024, 4099}) {
    rows.push_back({"uniform from the start", {}, sorted(n, kMin, kMax)});
    rows.push_back({"after coupled gaps", sorted(40, kMin, -1), sorted(n, 0, kMax)});
    rows.push_back({"equal, after one gap", {-5, 7}, std::vector<std::int32_t>(n, 7)});
    rows.push_back({"narrow, after equal", {3, 3, 3}, sorted(n, 3, 40)});
  }
  std::vector<std::int32_t> extremes(600, static_cast<std::int32_t>(kMax));
  std::fill_n(extremes.begin(), 299, static_cast<std::int32_t>(kMin));
  rows.push_back({"the widest gap between lanes", {}, extremes});
  for_each_text_family([&](auto family, const char* name) {
    using kernels = typename decltype(family)::template kernels<generic_kernels>;
    for (const row& r : rows) {
      std::vector<std::int32_t> all = r.before;
      all.insert(all.end(), r.span.begin(), r.span.end());
      if (all.empty()) continue;
      const std::string at =
          std::string(name) + ", " + r.name + ", " + std::to_string(r.span.size()) + " values";
      // Both from the first value, the gaps before the span one at a time.
      transfer_columns oracle, walked;
      oracle.last = walked.last = all[0];
      const std::span<const std::int32_t> rest = std::span<const std::int32_t>(all).subspan(1);
      const std::size_t ahead = r.before.empty() ? 0 : r.before.size() - 1;
      oracle.push(rest.first(ahead));
      walked.push(rest.first(ahead));
      oracle.push(rest.subspan(ahead));
      kernels::walk_gaps(walked, rest.subspan(ahead));
      const transfer a = oracle.matrix(), b = walked.matrix();
      for (int k = 0; k < 4; ++k) ASSERT_EQ(a.m[k], b.m[k]) << at << ", entry " << k;
      ASSERT_EQ(oracle.last, walked.last) << at;
      // And the walk goes on from the columns it left.
      const std::vector<std::int32_t> more = sorted(37, all.back(), kMax);
      oracle.push(more);
      walked.push(more);
      const transfer c = oracle.matrix(), d = walked.matrix();
      for (int k = 0; k < 4; ++k) ASSERT_EQ(c.m[k], d.m[k]) << at << ", then on, entry " << k;
    }
  });
  if (const std::string skipped = text_families_skipped(); !skipped.empty()) {
    GTEST_SKIP() << "no family " << skipped << " on this processor";
  }
}

}  // namespace
}  // namespace gapcover
