#include "output/cover.hpp"

#include <cstdint>
#include <limits>

#include "sys/memory.hpp"

namespace gapcover {

namespace {

// A cover's cost as one key, its total length times 2^31 plus its number of gaps, so that keys
// order covers by total and then by gaps. Totals are below 2^32 and gaps below 2^31, so a key
// is below 2^63.
constexpr unsigned kGapCountBits = 31;
constexpr std::int64_t kUnreachable = std::numeric_limits<std::int64_t>::max();

std::int64_t gap_key(std::int32_t left, std::int32_t right) {
  return ((static_cast<std::int64_t>(right) - left) << kGapCountBits) + 1;
}

// Room for one gap's line: two values with their signs, the room formatting may touch, and
// the space and the line feed.
constexpr std::size_t kMaxGapChars = 2 * (1 + format_room + 1);

// Writes "left right\n" at p (kMaxGapChars of room); returns the end.
char* format_gap(std::int32_t left, std::int32_t right, char* p) {
  const auto magnitude = [](std::int32_t x) { return 0u - static_cast<std::uint32_t>(x); };
  if (left >= 0) {
    p = on_text_path([&](auto path) {
      return format_two<decltype(path)>(static_cast<std::uint32_t>(left),
                                        static_cast<std::uint32_t>(right), p);
    });
  } else if (right < 0) {
    p = on_text_path([&](auto path) {
      return format_two<decltype(path), true>(magnitude(left), magnitude(right), p);
    });
  } else {
    p = format_i32(left, p);
    *p++ = ' ';
    p = format_i32(right, p);
    *p++ = ' ';
  }
  p[-1] = '\n';
  return p;
}

}  // namespace

cover_result write_cover(writer& w, const sequence& seq) {
  const std::int64_t n = seq.size();
  if (n == 0) return {cover_status::written, 0};
  if (n == 1) return {cover_status::single, 0};

  // From the right: c(j), for the coordinates j..n with the gap (j, j+1) chosen, is the least
  // key over the choices that cover them; the next chosen gap starts at j+1 or at j+2, and bit
  // j - 1 of `next` says j+1, which is taken on a tie, so the cover stays leftmost. c(n) is
  // unreachable and c(n+1) = 0, nothing left to cover.
  const auto words = static_cast<std::size_t>((n + 63) / 64);
  mapped_bytes bits;
  if (!bits.allocate(words * sizeof(std::uint64_t))) return {cover_status::out_of_memory, 0};
  auto* const next = static_cast<std::uint64_t*>(bits.data());
  std::int64_t j = n + 1;          // the coordinate about to be seen, going down
  std::int64_t c1 = kUnreachable;  // c(j+1) once j is seen
  std::int64_t c2 = 0;             // c(j+2)
  std::int32_t up = 0;             // a[j+1]
  for_each_batch_reverse(seq, [&](std::span<const std::int32_t> batch, bool) {
    for (std::size_t k = batch.size(); k-- > 0;) {
      const std::int32_t x = batch[k];
      if (--j < n) {
        const bool adjacent = c1 <= c2;
        const std::int64_t c = gap_key(x, up) + (adjacent ? c1 : c2);
        const auto bit = static_cast<std::uint64_t>(j - 1);
        next[bit / 64] |= std::uint64_t{adjacent} << (bit % 64);
        c2 = c1;
        c1 = c;
      }
      up = x;
    }
    return true;
  });

  // From the left: the gap (1, 2) is always chosen, and each next one as the bits say.
  std::int64_t i = 0;     // the coordinate just seen
  std::int64_t left = 1;  // the left end of the next gap to write
  std::int32_t previous = 0;
  for_each_batch(seq, [&](std::span<const std::int32_t> batch, bool) {
    char* p = w.reserve(batch.size() * kMaxGapChars);
    for (const std::int32_t x : batch) {
      if (++i == left + 1) {
        p = format_gap(previous, x, p);
        const auto bit = static_cast<std::uint64_t>(left - 1);
        left += (next[bit / 64] >> (bit % 64) & 1u) != 0 ? 1 : 2;
      }
      previous = x;
    }
    w.commit(p);
    return w.ok() && left < n;
  });
  w.flush();
  if (!w.ok()) return {cover_status::write_error, w.error()};
  return {cover_status::written, 0};
}

}  // namespace gapcover
