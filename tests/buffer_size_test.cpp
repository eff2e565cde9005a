// The SIZE of -S, as sort(1) users write it.
#include "cli/buffer_size.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace gapcover {
namespace {

TEST(BufferSize, ReadsSuffixesAndSharesOfMemory) {
  constexpr std::uint64_t kMemory = std::uint64_t{16} << 30;
  struct row {
    std::string_view text;
    std::optional<std::uint64_t> bytes;
  };
  const row rows[] = {
      {"1", 1024},  // KiB without a suffix
      {"64M", std::uint64_t{64} << 20},
      {"64m", std::uint64_t{64} << 20},
      {"100b", 100},
      {"3K", 3072},
      {"2G", std::uint64_t{2} << 30},
      {"1T", std::uint64_t{1} << 40},
      {"1E", std::uint64_t{1} << 60},
      {"50%", kMemory / 2},
      {"100%", kMemory},
      {"1%", kMemory / 100},
      {"007M", std::uint64_t{7} << 20},
      {"18446744073709551615b", UINT64_MAX},
      // Zero is the least budget, a byte; so is a share that comes to less.
      {"0", 1},
      {"0b", 1},
      {"0M", 1},
      {"0%", 1},
      // Blanks and a plus sign before the number, as strtoumax takes them.
      {"+5M", std::uint64_t{5} << 20},
      {" 5M", std::uint64_t{5} << 20},
      {"\t\n +5", 5120},
      // Refused: nothing, no digits, a minus sign, a sign alone or twice, a fraction, two
      // suffixes, unknown ones, blanks after, past 2^64.
      {"", std::nullopt},
      {"M", std::nullopt},
      {"-1M", std::nullopt},
      {" -0", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"+ 1", std::nullopt},
      {"1.5G", std::nullopt},
      {"1MB", std::nullopt},
      {"1Q", std::nullopt},
      {"1M ", std::nullopt},
      {"16E", std::nullopt},
      {"18446744073709551616b", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const row& r : rows) {
    EXPECT_EQ(parse_buffer_size(r.text, kMemory), r.bytes) << "'" << r.text << "'";
  }
  // A share needs to know the memory.
  EXPECT_EQ(parse_buffer_size("50%", 0), std::nullopt);
}

}  // namespace
}  // namespace gapcover
