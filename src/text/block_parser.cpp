#include "text/block_parser.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#include "text/fast_path.hpp"
#include "text/reader.hpp"

namespace gapcover {

block_scan parse_block(const char* p, std::size_t size, std::int32_t* out) {
  return chosen_kernels().parse_block(p, size, out);
}

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
constexpr std::uint64_t bytes_of(std::uint8_t b) {
  return 0x0101010101010101ull * b;
}

// The high bit of each byte of w that is white space (space, or \t to \r), the others clear.
std::uint64_t white_bytes(std::uint64_t w) {
  // Bytes that equal ' ': those whose difference from it is zero.
  const std::uint64_t d = w ^ bytes_of(' ');
  const std::uint64_t space = ~(((d & ~kHighBits) + ~kHighBits) | d) & kHighBits;
  // Bytes below 0x80 from \t to \r: the low seven bits, less 9 and less 14 with each byte's
  // high bit set first so that no borrow crosses a byte.
  const std::uint64_t low = w | kHighBits;
  const std::uint64_t from_tab = (low - bytes_of('\t')) & kHighBits;
  const std::uint64_t below_cr = ~(low - bytes_of('\r' + 1)) & kHighBits;
  return space | (from_tab & below_cr & ~w);
}

}  // namespace

std::size_t end_of_token(const char* p, std::size_t size, std::size_t k) {
  // The offset sought is that of the k-th white space byte after one that is not: eight bytes
  // at a time, each byte's high bit telling white space, those that end a token counted.
  std::size_t i = 0;
  bool after_token = false;  // whether the byte before i is part of a token
  for (; i + 8 <= size; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    const std::uint64_t white = white_bytes(w);
    const std::uint64_t token = ~white & kHighBits;
    // A white space byte whose byte before is part of a token.
    std::uint64_t ends = white & ((token << 8) | (after_token ? 0x80u : 0u));
    // Their count, summed into the top byte (a call to the library's popcount otherwise).
    const auto n = static_cast<std::size_t>(((ends >> 7) * bytes_of(1)) >> 56);
    if (n >= k) {
      for (; k > 1; --k) ends &= ends - 1;
      return i + static_cast<std::size_t>(std::countr_zero(ends)) / 8;
    }
    k -= n;
    after_token = (token >> 63) != 0;
  }
  for (; i < size; ++i) {
    const bool white = reader::white_space(p[i]);
    if (white && after_token && --k == 0) return i;
    after_token = !white;
  }
  return size;
}

}  // namespace gapcover
