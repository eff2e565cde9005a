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

cover_status least_cover::find(const sequence& seq, stop_flag stop) {
  seq_ = &seq;
  const std::int64_t n = seq.size();
  if (n == 0) return cover_status::written;
  if (n == 1) return cover_status::single;

  // From the right: c(j), for the coordinates j..n with the gap (j, j+1) chosen, is the least
  // key over the choices that cover them; the next chosen gap starts at j+1 or at j+2, and bit
  // j - 1 of `next` says j+1, which is taken on a tie, so the cover stays leftmost. c(n) is
  // unreachable and c(n+1) = 0, nothing left to cover.
  const auto words = static_cast<std::size_t>((n + 63) / 64);
  if (!bits_.allocate(words * sizeof(std::uint64_t))) return cover_status::out_of_memory;
  auto* const next = static_cast<std::uint64_t*>(bits_.data());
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
    return !stop.raised();
  });
  if (stop.raised()) return cover_status::stopped;
  // c(1) is the whole cover's key: its low bits count its gaps.
  gaps_ = static_cast<std::size_t>(c1 & ((std::int64_t{1} << kGapCountBits) - 1));
  return cover_status::written;
}

cover_result write_cover(writer& w, const sequence& seq) {
  least_cover cover;
  if (const cover_status s = cover.find(seq); s != cover_status::written) return {s, 0};
  char* p = nullptr;
  cover.for_each_gap(
      [&](std::size_t k) {
        if (p != nullptr) w.commit(p);
        p = w.ok() ? w.reserve(k * kMaxGapChars) : nullptr;
        return p != nullptr;
      },
      [&](std::int32_t left, std::int32_t right) { p = format_gap(left, right, p); });
  if (p != nullptr) w.commit(p);
  w.flush();
  if (!w.ok()) return {cover_status::write_error, w.error()};
  return {cover_status::written, 0};
}

}  // namespace gapcover
