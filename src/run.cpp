#include "run.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "cover.hpp"
#include "diagnostics.hpp"
#include "gap_cover.hpp"
#include "memory.hpp"
#include "reader.hpp"
#include "sequence.hpp"
#include "store.hpp"
#include "writer.hpp"

namespace gapcover {

namespace {

// The input buffer: reading a 110 MB file through 64 KiB took 11-14 ms here, through 256 KiB
// to 4 MiB 16-23 ms; the smaller buffer stays in the second-level cache.
constexpr std::size_t kInputBufferBytes = std::size_t{1} << 16;
// The output buffer: as large as the pipe buffer main() asks for, so one write fills a pipe.
constexpr std::size_t kOutputBufferBytes = std::size_t{1} << 20;

// A sign, the room the formatting may touch and a separator.
constexpr std::size_t kMaxValueChars = 1 + format_room + 1;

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

// Writes the three result lines for seq through w; returns 0, or the errno of a failed write.
int write_lines(writer& w, const sequence& seq) {
  // Line 1: the coordinates. A block's values share a sign, so the sign costs nothing a value.
  for_each_block(seq, [&](std::span<const std::int32_t> block, bool negative) {
    char* p = w.reserve(block_values * kMaxValueChars);
    p = negative ? write_coordinates<true>(block, p) : write_coordinates<false>(block, p);
    w.commit(p);
    return w.ok();
  });
  w.put('\n');
  if (!w.flush()) return w.error();

  // Line 2: b[0], the marker in b[1], then b[2] .. b[n]; line 3: b[n].
  const std::int64_t n = seq.size();
  w.put_total(0, ' ');
  if (n >= 1) w.put_total(single_marker, ' ');
  gap_cover cover;
  bool started = false;
  for_each_block(seq, [&](std::span<const std::int32_t> block, bool) {
    if (!started) {
      cover.start(block[0]);
      block = block.subspan(1);
      started = true;
    }
    char* p = w.reserve(block_values * kMaxValueChars);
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
  w.put('\n');
  if (!w.flush()) return w.error();

  w.put_total(n >= 2 ? cover.total() : n == 1 ? single_marker : 0, '\n');
  w.flush();
  return w.error();
}

}  // namespace

run_result run(byte_source in, byte_sink out, byte_sink err, run_options options) {
  // Everything a run needs whatever its input is taken before any input is consumed, so that
  // a lack of memory here loses nothing of it.
  mapped_bytes inbuf, outbuf;
  coordinate_store a;
  if (!inbuf.allocate(kInputBufferBytes) || !outbuf.allocate(kOutputBufferBytes) || !a.prepare()) {
    report(err, out_of_memory_message("starting"));
    return {1, 0};
  }
  reader r(in, static_cast<char*>(inbuf.data()), kInputBufferBytes);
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
  a.expect(static_cast<std::size_t>(n));
  const auto out_of_memory = [&] {
    report(err, out_of_memory_message("after ")
                    << static_cast<std::int64_t>(a.size()) << " of " << n << " coordinates");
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
    report(err, out_of_memory_message("sorting ")
                    << static_cast<std::int64_t>(a.size()) << " coordinates");
    return {1, unread};
  }
  writer w(out, static_cast<char*>(outbuf.data()), kOutputBufferBytes);
  const sequence seq{a, n - static_cast<std::int64_t>(a.size())};
  int write_failure = 0;
  if (options.mode == output_mode::cover) {
    const cover_result c = write_cover(w, seq);
    switch (c.status) {
      case cover_status::written:
        break;
      case cover_status::single:
        report(err, message() << "gapcover: no cover: a single coordinate is an end of no gap");
        return {1, unread};
      case cover_status::out_of_memory:
        report(err, out_of_memory_message("covering ") << n << " coordinates");
        return {1, unread};
      case cover_status::write_error:
        write_failure = c.error;
        break;
    }
  } else {
    write_failure = write_lines(w, seq);
  }
  if (write_failure != 0) {
    report(err, io_error_message("write", write_failure));
    return {1, unread};
  }
  return {0, unread};
}

}  // namespace gapcover
