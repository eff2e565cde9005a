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
  std::vector<std::int32_t> a(n);
  const auto uniform = [&](std::int32_t lo, std::int32_t hi) {
    return std::uniform_int_distribution<std::int32_t>(lo, hi)(rng);
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (shape == "small") {
      a[i] = uniform(0, 999999);
    } else if (shape == "crossing") {
      a[i] = uniform(-1000, 1000);
    } else if (shape == "equal") {
      a[i] = 42;
    } else if (shape == "two") {
      a[i] = uniform(0, 1) != 0 ? 1000000 : -7;
    } else if (shape == "clustered") {
      a[i] = static_cast<std::int32_t>(uniform(-8, 7)) * 200000000 + uniform(0, 9999);
    } else if (shape == "widefirst") {
      a[i] = i < 65536 ? uniform(INT32_MIN, INT32_MAX) : uniform(0, 999);
    } else {
      a[i] = uniform(INT32_MIN, INT32_MAX);
    }
  }
  if (shape == "sorted") std::sort(a.begin(), a.end());
  if (shape == "descending") std::sort(a.begin(), a.end(), std::greater<>());
  const char separator = shape == "lines" ? '\n' : ' ';
  std::printf("%zu\n", n);
  for (std::size_t i = 0; i < n; ++i) {
    if (shape == "padded") {
      // The magnitude in twelve digits, leading zeros first.
      std::printf("%s%012lld%c", a[i] < 0 ? "-" : "", std::llabs(static_cast<long long>(a[i])),
                  i + 1 == n ? '\n' : separator);
    } else {
      std::printf("%d%c", a[i], i + 1 == n ? '\n' : separator);
    }
  }
  return 0;
}
