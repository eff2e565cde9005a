/*
 * Turns digits and at most one suffix character into a count of bytes, and gives nothing when the
 * text is malformed or the result does not fit.
 */
#include "cli/buffer_size.hpp"

#include <limits>

namespace gapcover {

std::optional<std::uint64_t> parse_buffer_size(std::string_view text,
                                               std::uint64_t physical_memory) {
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t n = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    // Tested before the step, as unsigned arithmetic wraps silently: 1844674407370955161 may take
    // a final 5, giving 2^64 - 1, but not a 6.
    if (n > (kMost - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  if (i == 0 || text.size() - i > 1) return std::nullopt;
  const char suffix = i < text.size() ? text[i] : 'K';
  unsigned shift = 0;
  switch (suffix) {
    case '%': {
      // A share of memory, as a budget needs it: to the byte is more than it asks.
      const long double bytes =
          static_cast<long double>(physical_memory) * static_cast<long double>(n) / 100;
      // A memory of 0 bytes ends here; the upper bound keeps the cast in range.
      if (bytes < 1 || bytes >= static_cast<long double>(kMost)) return std::nullopt;
      return static_cast<std::uint64_t>(bytes);
    }
    case 'b':
      shift = 0;
      break;
    case 'K':
    case 'k':
      shift = 10;
      break;
    case 'M':
    case 'm':
      shift = 20;
      break;
    case 'G':
    case 'g':
      shift = 30;
      break;
    case 'T':
    case 't':
      shift = 40;
      break;
    case 'P':
      shift = 50;
      break;
    case 'E':
      shift = 60;
      break;
    default:
      return std::nullopt;
  }
  // Compared before shifting, which would drop high bits: for E the limit is 15, so 16E gives
  // nothing.
  if (n == 0 || n > (kMost >> shift)) return std::nullopt;
  return n << shift;
}

}  // namespace gapcover
