// Writes a seeded benchmark input for gapcover: a count and that many coordinates.
// Usage: gapcover_gen N SHAPE SEED, SHAPE one of
//   uniform    every 32-bit value alike          small      0..999999, about ten of each
//   sorted     uniform, ascending                descending uniform, descending
//   lines      uniform, one a line               crossing   -1000..1000, across zero
//   equal      one value                          two        two values
//   clustered  16 narrow clusters far apart     padded     uniform, magnitudes padded to 12
//   widefirst  the first 65,536 uniform, then 0..999
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: gapcover_gen N SHAPE SEED (see the source for the shapes)\n");
    return 2;
  }
  const auto n = static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10));
  const std::string_view shape = argv[2];
  std::mt19937_64 rng(std::strtoull(argv[3], nullptr, 10));
  const auto uniform = [&](std::int32_t lo, std::int32_t hi) {
    return std::uniform_int_distribution<std::int32_t>(lo, hi)(rng);
  };
  const auto value = [&](std::size_t i) {
    if (shape == "small") return uniform(0, 999999);
    if (shape == "crossing") return uniform(-1000, 1000);
    if (shape == "equal") return std::int32_t{42};
    if (shape == "two") return uniform(0, 1) != 0 ? std::int32_t{1000000} : std::int32_t{-7};
    if (shape == "clustered") return uniform(-8, 7) * 200000000 + uniform(0, 9999);
    if (shape == "widefirst") return i < 65536 ? uniform(INT32_MIN, INT32_MAX) : uniform(0, 999);
    return uniform(INT32_MIN, INT32_MAX);
  };
  const char separator = shape == "lines" ? '\n' : ' ';
  const auto put = [&](std::int32_t x, bool last) {
    const char after = last ? '\n' : separator;
    if (shape == "padded") {
      // The magnitude in twelve digits, leading zeros first.
      std::printf("%s%012lld%c", x < 0 ? "-" : "", std::llabs(static_cast<long long>(x)), after);
    } else {
      std::printf("%d%c", x, after);
    }
  };
  std::printf("%zu\n", n);
  if (shape != "sorted" && shape != "descending") {
    // Streamed, so that any count fits: 2^31 - 1 coordinates too.
    for (std::size_t i = 0; i < n; ++i) put(value(i), i + 1 == n);
    return 0;
  }
  std::vector<std::int32_t> a(n);
  for (std::size_t i = 0; i < n; ++i) a[i] = value(i);
  if (shape == "sorted") std::sort(a.begin(), a.end());
  if (shape == "descending") std::sort(a.begin(), a.end(), std::greater<>());
  for (std::size_t i = 0; i < n; ++i) put(a[i], i + 1 == n);
  return 0;
}
