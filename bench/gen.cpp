// Writes a seeded benchmark input for gapcover: a count and that many coordinates.
// Usage: gapcover_gen N SHAPE SEED, SHAPE one of uniform, small, sorted, lines.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: gapcover_gen N uniform|small|sorted|lines SEED\n");
    return 2;
  }
  const auto n = static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10));
  const std::string_view shape = argv[2];
  std::mt19937_64 rng(std::strtoull(argv[3], nullptr, 10));
  // "small": 0..999999, so about ten copies of each value at ten million coordinates.
  std::uniform_int_distribution<std::int32_t> coordinate =
      shape == "small" ? std::uniform_int_distribution<std::int32_t>(0, 999999)
                       : std::uniform_int_distribution<std::int32_t>(INT32_MIN, INT32_MAX);
  std::vector<std::int32_t> a(n);
  for (auto& x : a) x = coordinate(rng);
  if (shape == "sorted") std::sort(a.begin(), a.end());
  const char separator = shape == "lines" ? '\n' : ' ';
  std::printf("%zu\n", n);
  for (std::size_t i = 0; i < n; ++i) {
    std::printf("%d%c", a[i], i + 1 == n ? '\n' : separator);
  }
  return 0;
}
