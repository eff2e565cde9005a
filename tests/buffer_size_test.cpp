// The SIZE of -S, as sort(1) users write it.
#include "text/buffer_size.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace gapcover {
namespace {

TEST(BufferSize, ReadsSuffixesAndSharesOfMemory) {
  constexpr std::uint64_t kMemory = std::uint64_t{16} << 30;
  constexpr buffer_size malformed{0, buffer_size::fault::malformed};
  constexpr buffer_size too_large{0, buffer_size::fault::too_large};
  struct row {
    std::string_view text;
    buffer_size size;
  };
  const row rows[] = {
      {"1", {1024}},  // KiB without a suffix
      {"64M", {std::uint64_t{64} << 20}},
      {"64m", {std::uint64_t{64} << 20}},
      {"100b", {100}},
      {"3K", {3072}},
      {"2G", {std::uint64_t{2} << 30}},
      {"1T", {std::uint64_t{1} << 40}},
      {"1E", {std::uint64_t{1} << 60}},
      {"50%", {kMemory / 2}},
      {"100%", {kMemory}},
      {"1%", {kMemory / 100}},
      {"007M", {std::uint64_t{7} << 20}},
      {"18446744073709551615b", {UINT64_MAX}},
      // Zero is the least budget, a byte; so is a share that comes to less.
      {"0", {1}},
      {"0b", {1}},
      {"0M", {1}},
      {"0%", {1}},
      // Blanks and a plus sign before the number, as strtoumax takes them.
      {"+5M", {std::uint64_t{5} << 20}},
      {" 5M", {std::uint64_t{5} << 20}},
      {"\t\n +5", {5120}},
      // Malformed: nothing, no digits, a minus sign, a sign alone or twice, a fraction, two
      // suffixes, unknown ones, blanks after.
      {"", malformed},
      {"M", malformed},
      {"-1M", malformed},
      {" -0", malformed},
      {"+", malformed},
      {"++1", malformed},
      {"+ 1", malformed},
      {"1.5G", malformed},
      {"1MB", malformed},
      {"1Q", malformed},
      {"1M ", malformed},
      // Too large: past 2^64 - 1 bytes, by the suffix, the digits or both, also as a share;
      // past it and malformed, malformed.
      {"16E", too_large},
      {"18446744073709551616b", too_large},
      {"99999999999999999999999", too_large},
      {"99999999T", too_large},
      {"20E", too_large},
      {"999999999999999999999%", too_large},
      {"99999999999999999999x", malformed},
  };
  for (const row& r : rows) {
    EXPECT_EQ(parse_buffer_size(r.text, kMemory), r.size) << "'" << r.text << "'";
  }
  // A share needs to know the memory.
  EXPECT_EQ(parse_buffer_size("50%", 0), malformed);
}

}  // namespace
}  // namespace gapcover
