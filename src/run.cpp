#include "run.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "diagnostics.hpp"
#include "gap_cover.hpp"
#include "reader.hpp"
#include "store.hpp"
#include "writer.hpp"

namespace gapcover {

namespace {

// The input buffer: reading a 110 MB file through 64 KiB took 11-14 ms here, through 256 KiB
// to 4 MiB 16-23 ms; the smaller buffer stays in the second-level cache.
constexpr std::size_t kInputBufferBytes = std::size_t{1} << 16;
// The output buffer: as large as the pipe buffer main() asks for, so one write fills a pipe.
constexpr std::size_t kOutputBufferBytes = std::size_t{1} << 20;

void report(byte_sink err, std::string line) {
  line += '\n';
  write_all(err, line.data(), line.size());  // nowhere left to report a failure here
}

// Output is formatted a block of values at a time, with one check for room and for errors.
constexpr std::size_t kBlockValues = 256;
// A sign, the room the formatting may touch and a separator.
constexpr std::size_t kMaxValueChars = 1 + format_room + 1;

// The coordinates in ascending order: the store's sorted runs with `zeros` more zeros among
// them, which stand for coordinates that the input did not give.
struct ascending {
  std::vector<std::span<const std::int32_t>> negative;  // runs of values below 0
  std::int64_t zeros = 0;
  std::vector<std::span<const std::int32_t>> nonnegative;  // runs of values from 0 up

  ascending(const std::vector<std::span<const std::int32_t>>& runs, std::int64_t zero_count)
      : zeros(zero_count) {
    for (const auto run : runs) {
      const auto split =
          static_cast<std::size_t>(std::lower_bound(run.begin(), run.end(), 0) - run.begin());
      if (split > 0) negative.push_back(run.first(split));
      if (split < run.size()) nonnegative.push_back(run.subspan(split));
    }
  }

  bool empty() const { return negative.empty() && zeros == 0 && nonnegative.empty(); }
  // The first value; not empty().
  std::int32_t front() const {
    return !negative.empty() ? negative.front()[0] : zeros > 0 ? 0 : nonnegative.front()[0];
  }
  // The same sequence without its first value; not empty().
  ascending rest() const {
    ascending r = *this;
    const auto drop_first = [](std::vector<std::span<const std::int32_t>>& runs) {
      runs.front() = runs.front().subspan(1);
      if (runs.front().empty()) runs.erase(runs.begin());
    };
    if (!r.negative.empty()) {
      drop_first(r.negative);
    } else if (r.zeros > 0) {
      --r.zeros;
    } else {
      drop_first(r.nonnegative);
    }
    return r;
  }
};

// Calls f(block, negative) on consecutive blocks of at most kBlockValues values of seq in
// order, where negative tells whether the block's values are all below 0; stops early when f
// returns false.
template <class F>
void for_each_block(const ascending& seq, F f) {
  static constexpr std::array<std::int32_t, kBlockValues> kZeros{};
  const auto each = [&](const std::vector<std::span<const std::int32_t>>& runs, bool negative) {
    for (const auto run : runs) {
      for (std::size_t i = 0; i < run.size(); i += kBlockValues) {
        if (!f(run.subspan(i, std::min(kBlockValues, run.size() - i)), negative)) return false;
      }
    }
    return true;
  };
  if (!each(seq.negative, true)) return;
  for (std::int64_t left = seq.zeros; left > 0; left -= static_cast<std::int64_t>(kBlockValues)) {
    const auto m = static_cast<std::size_t>(std::min<std::int64_t>(left, kBlockValues));
    if (!f(std::span<const std::int32_t>(kZeros).first(m), false)) return;
  }
  each(seq.nonnegative, false);
}

// Writes the values of block, all below 0 when minus, each followed by a space, at p (room
// for kMaxValueChars a value); returns the end.
template <bool minus>
char* write_coordinates(std::span<const std::int32_t> block, char* p) {
  const auto digits = [](std::int32_t x) {
    return minus ? 0u - static_cast<std::uint32_t>(x) : static_cast<std::uint32_t>(x);
  };
  std::size_t i = 0;
  for (; i + 1 < block.size(); i += 2) {
    p = format_two<minus>(digits(block[i]), digits(block[i + 1]), p);
  }
  if (i < block.size()) {
    p = format_i32(block[i], p);
    *p++ = ' ';
  }
  return p;
}

// Writes the three result lines; returns 0, or the errno of a failed write.
int write_lines(byte_sink out, const ascending& seq) {
  const auto buf = std::make_unique_for_overwrite<char[]>(kOutputBufferBytes);
  writer w(out, buf.get(), kOutputBufferBytes);

  // Line 1: the coordinates. A block's values share a sign, so the sign costs nothing a value.
  for_each_block(seq, [&](std::span<const std::int32_t> block, bool negative) {
    char* p = w.reserve(kBlockValues * kMaxValueChars);
    p = negative ? write_coordinates<true>(block, p) : write_coordinates<false>(block, p);
    w.commit(p);
    return w.ok();
  });
  w.put('\n');
  if (!w.flush()) return w.error();

  // Line 2: b[0], the marker in b[1], then b[2] .. b[n]; line 3: b[n].
  std::int64_t last = 0;
  w.put_total(0, ' ');
  if (!seq.empty()) {
    last = single_marker;
    w.put_total(single_marker, ' ');
    gap_cover cover;
    cover.start(seq.front());
    const ascending rest = seq.rest();
    for_each_block(rest, [&](std::span<const std::int32_t> block, bool) {
      char* p = w.reserve(kBlockValues * kMaxValueChars);
      const std::size_t pairs = block.size() / 2 * 2;
      for (std::size_t i = 0; i < pairs; i += 2) {
        const auto first = static_cast<std::uint32_t>(cover.push(block[i]));
        p = format_two(first, static_cast<std::uint32_t>(cover.push(block[i + 1])), p);
      }
      if (pairs < block.size()) {
        p = format_u32(static_cast<std::uint32_t>(cover.push(block[pairs])), p);
        *p++ = ' ';
      }
      w.commit(p);
      return w.ok();
    });
    if (!rest.empty()) last = cover.total();
  }
  w.put('\n');
  if (!w.flush()) return w.error();

  w.put_total(last, '\n');
  w.flush();
  return w.error();
}

// The whole run; an allocation that fails throws std::bad_alloc, which run() reports.
run_result run_throwing(byte_source in, byte_sink out, byte_sink err) {
  const auto inbuf = std::make_unique_for_overwrite<char[]>(kInputBufferBytes);
  reader r(in, inbuf.get(), kInputBufferBytes);
  const auto read_error = [&] {
    report(err, io_error_message("read", r.error()));
    return run_result{1, r.unread()};
  };

  const read_result count = r.next_keeping_text();
  std::int64_t n = 0;
  switch (count.status) {
    case read_status::ok:
      if (count.value < 0) {
        report(err, invalid_count_error(last_failure(r, count.status, count.value)));
        return {1, r.unread()};
      }
      n = count.value;
      break;
    case read_status::out_of_range:
      report(err, invalid_count_error(last_failure(r, count.status, count.value)));
      return {1, r.unread()};
    case read_status::io_error:
      return read_error();
    case read_status::not_a_number:
    case read_status::failed_before:
      report(err, count_warning(last_failure(r, count.status, count.value)));
      break;
  }

  // The store grows with the coordinates that actually arrive, never with the stated count.
  coordinate_store a(static_cast<std::size_t>(n));
  const auto out_of_memory = [&] {
    report(err, std::string("gapcover: out of memory after ") + std::to_string(a.size()) + " of " +
                    std::to_string(n) + " coordinates");
    return run_result{1, r.unread()};
  };
  for (std::int64_t i = 1; i <= n; ++i) {
    // Most coordinates come a batch at a time; next() takes the one a batch stops before.
    const auto want =
        static_cast<std::size_t>(std::min<std::int64_t>(n - i + 1, coordinate_store::kBatchValues));
    std::int32_t* const room = a.room(want);
    if (room == nullptr) return out_of_memory();
    const std::size_t got = r.next_batch(room, want);
    if (!a.added(got)) return out_of_memory();
    i += static_cast<std::int64_t>(got);
    if (i > n) break;
    const read_result x = r.next();
    if (x.status == read_status::io_error) return read_error();
    // A failure keeps its value (0, or the bound it was clamped to), and every later
    // coordinate counts as 0.
    std::int32_t* const slot = a.room(1);
    if (slot == nullptr) return out_of_memory();
    *slot = x.value;
    if (!a.added(1)) return out_of_memory();
    if (x.status == read_status::ok) continue;
    report(err, coordinate_warning(last_failure(r, x.status, x.value), i, n));
    break;
  }
  const std::size_t unread = r.unread();

  if (!a.sort()) {
    report(err, "gapcover: out of memory sorting " + std::to_string(a.size()) + " coordinates");
    return {1, unread};
  }
  const ascending seq(a.runs(), n - static_cast<std::int64_t>(a.size()));
  if (const int e = write_lines(out, seq); e != 0) {
    report(err, io_error_message("write", e));
    return {1, unread};
  }
  return {0, unread};
}

}  // namespace

run_result run(byte_source in, byte_sink out, byte_sink err) {
  try {
    return run_throwing(in, out, err);
  } catch (const std::bad_alloc&) {
    // The tables report their own failures with the count reached; this is the rest: the
    // buffers and the small lists of the store.
    report(err, "gapcover: out of memory");
    return {1, 0};
  }
}

}  // namespace gapcover
