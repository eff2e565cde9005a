// Differential fuzz target: the library's in-memory run against std::sort and the recurrence
// in a loop. The first byte chooses the threads (bits 0-1), whether the cover is asked (bit 2)
// and whether the coordinates are sorted in place (bit 3); every 4 bytes after it are a
// coordinate. Any difference aborts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "gapcover.h"

namespace {

[[noreturn]] void diverge(const char* what, std::size_t n) {
  std::fprintf(stderr, "%zu coordinates: %s differs\n", n, what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::size_t n = (size - 1) / 4;
  std::vector<std::int32_t> a(n);
  if (n > 0) std::memcpy(a.data(), data + 1, n * 4);

  std::vector<std::int32_t> sorted = a;
  std::sort(sorted.begin(), sorted.end());
  constexpr std::int64_t marker = 3000000;
  constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max() / 4;
  std::vector<std::int64_t> b(n + 1, 0);
  if (n >= 1) b[1] = never;
  for (std::size_t i = 2; i <= n; ++i) {
    b[i] = std::min(b[i - 1], b[i - 2]) + (std::int64_t{sorted[i - 1]} - sorted[i - 2]);
  }

  gapcover_options o;
  gapcover_options_init(&o);
  o.threads = 1u + (mode & 3u);
  const bool cover = (mode & 4u) != 0 && n != 1;
  const bool in_place = (mode & 8u) != 0;
  std::vector<std::int32_t> out(in_place ? 0 : n);
  std::vector<std::uint64_t> totals(n + 1);
  std::vector<std::int32_t> ends(n > 1 ? 2 * (n - 1) : 0);
  gapcover_result r{};
  r.sorted = in_place ? a.data() : out.data();
  r.totals = totals.data();
  r.cover = cover ? 1 : 0;
  r.gaps = ends.data();
  r.gaps_room = ends.size() / 2;
  if (gapcover_solve(a.data(), n, &o, &r) != GAPCOVER_OK) diverge("the status", n);
  if ((in_place ? a : out) != sorted) diverge("the sorted coordinates", n);
  for (std::size_t i = 0; i <= n; ++i) {
    if (totals[i] != static_cast<std::uint64_t>(i == 1 ? marker : b[i])) diverge("a total", n);
  }
  const std::uint64_t least = n == 1 ? marker : static_cast<std::uint64_t>(b[n]);
  if (r.least_total != least) diverge("the least total", n);
  if (cover && n >= 2) {
    // The gaps lie between neighbours, in order, and add up to the least total.
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < r.gap_count; ++k) {
      if (ends[2 * k] > ends[2 * k + 1]) diverge("a gap", n);
      sum += static_cast<std::uint64_t>(std::int64_t{ends[2 * k + 1]} - ends[2 * k]);
    }
    if (r.gap_count == 0 || r.gap_count > n - 1 || sum != least) diverge("the cover", n);
  }
  return 0;
}
