/*
 * Reads a size in one pass over leading blanks and sign, digits and at most one suffix character,
 * and reports bad form ahead of excess, so an overflow in the digits is only noted until the
 * suffix is known.
 */
#include "text/buffer_size.hpp"

#include <algorithm>
#include <limits>

namespace gapcover {

buffer_size parse_buffer_size(std::string_view text, std::uint64_t physical_memory) {
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  constexpr buffer_size malformed{0, buffer_size::fault::malformed};
  constexpr buffer_size too_large{0, buffer_size::fault::too_large};
  // Blanks and a plus sign may lead, as strtoumax(3) takes them.
  std::size_t start = 0;
  while (start < text.size() &&
         (text[start] == ' ' || (text[start] >= '\t' && text[start] <= '\r'))) {
    ++start;
  }
  if (start < text.size() && text[start] == '+') ++start;
  std::uint64_t n = 0;
  bool past_most = false;  // the digits alone pass 2^64 - 1
  std::size_t i = start;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    // Tested before n * 10 + digit can wrap, and kept once set, since a wrapped n may look small
    // again.
    past_most = past_most || n > (kMost - digit) / 10;
    n = n * 10 + digit;
  }
  // A minus sign ends here too, as no digit was read.
  if (i == start || text.size() - i > 1) return malformed;
  const char suffix = i < text.size() ? text[i] : 'K';
  unsigned shift = 0;
  switch (suffix) {
    case '%': {
      // A share of memory, as a budget needs it: to the byte is more than it asks.
      const long double bytes =
          static_cast<long double>(physical_memory) * static_cast<long double>(n) / 100;
      if (physical_memory == 0) return malformed;
      // Must precede the cast below, which is undefined for values past 64 bits; >= also covers a
      // long double that rounds kMost up to 2^64.
      if (past_most || bytes >= static_cast<long double>(kMost)) return too_large;
      return {std::max<std::uint64_t>(static_cast<std::uint64_t>(bytes), 1)};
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
      return malformed;
  }
  // With E, kMost >> 60 is 15: 15E fits, 16E does not.
  if (past_most || n > (kMost >> shift)) return too_large;
  return {std::max<std::uint64_t>(n << shift, 1)};
}

}  // namespace gapcover
