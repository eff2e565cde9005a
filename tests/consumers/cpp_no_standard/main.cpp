// Prints the least total of the coordinates 20 1 11 10: 18.
#include <cstdint>
#include <cstdio>
#include <gapcover.hpp>
#include <vector>

int main() {
  std::vector<std::int32_t> a = {20, 1, 11, 10};
  std::printf("%llu\n", static_cast<unsigned long long>(gapcover::solve(std::span<std::int32_t>(a))));
  return 0;
}
