// Reads a count and that many coordinates from standard input and prints the gaps of one
// least cover, one a line, as `gapcover --cover` does, through the C++ interface.
#include <cstdint>
#include <cstdio>
#include <gapcover.hpp>
#include <iostream>
#include <vector>

int main() {
  std::size_t n = 0;
  if (!(std::cin >> n)) return 2;
  std::vector<std::int32_t> a(n);
  for (auto& x : a) {
    if (!(std::cin >> x)) return 2;
  }
  std::vector<std::int32_t> ends(n > 0 ? 2 * (n - 1) : 0);
  try {
    const gapcover::result r = gapcover::solve(a, {{}, {}, true, ends});
    for (std::size_t k = 0; k < r.gap_count; ++k) {
      std::printf("%d %d\n", ends[2 * k], ends[2 * k + 1]);
    }
  } catch (const gapcover::error& e) {
    std::fprintf(stderr, "example: %s\n", e.what());
    return 1;
  }
  return 0;
}
