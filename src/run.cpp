#include "run.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "diagnostics.hpp"
#include "gap_cover.hpp"
#include "reader.hpp"
#include "sort.hpp"
#include "writer.hpp"

namespace gapcover {

namespace {

// Sizes of the input and output buffers: large enough that system calls cost little per
// coordinate, small enough to stay a fixed, minor share of memory.
constexpr std::size_t kInputBufferBytes = std::size_t{1} << 20;
constexpr std::size_t kOutputBufferBytes = std::size_t{1} << 20;

// Room reserved for coordinates before any is read; the stated count may be far larger than
// what the input holds, so the table grows only with what actually arrives.
constexpr std::int64_t kInitialCoordinates = std::int64_t{1} << 16;

void report(byte_sink err, std::string line) {
  line += '\n';
  write_all(err, line.data(), line.size());  // nowhere left to report a failure here
}

// Calls f(x) for each coordinate in ascending order, where the coordinates are sorted plus
// `zeros` more zeros; stops early when f returns false. Returns whether it went to the end.
template <class F>
bool for_each_sorted(std::span<const std::int32_t> sorted, std::int64_t zeros, F f) {
  const auto nonnegative = std::lower_bound(sorted.begin(), sorted.end(), 0);
  for (auto it = sorted.begin(); it != nonnegative; ++it) {
    if (!f(*it)) return false;
  }
  for (std::int64_t i = 0; i < zeros; ++i) {
    if (!f(0)) return false;
  }
  for (auto it = nonnegative; it != sorted.end(); ++it) {
    if (!f(*it)) return false;
  }
  return true;
}

// Writes the three result lines; returns 0, or the errno of a failed write.
int write_lines(byte_sink out, std::span<const std::int32_t> sorted, std::int64_t zeros) {
  const auto buf = std::make_unique_for_overwrite<char[]>(kOutputBufferBytes);
  writer w(out, buf.get(), kOutputBufferBytes);

  for_each_sorted(sorted, zeros, [&](std::int32_t x) {
    w.put_int(x, ' ');
    return w.ok();
  });
  w.put('\n');
  if (!w.flush()) return w.error();

  gap_cover cover;
  w.put_int(0, ' ');
  for_each_sorted(sorted, zeros, [&](std::int32_t x) {
    w.put_int(cover.push(x), ' ');
    return w.ok();
  });
  w.put('\n');
  if (!w.flush()) return w.error();

  w.put_int(cover.total(), '\n');
  w.flush();
  return w.error();
}

}  // namespace

run_result run(byte_source in, byte_sink out, byte_sink err) {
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

  std::vector<std::int32_t> a;
  a.reserve(static_cast<std::size_t>(std::min(n, kInitialCoordinates)));
  for (std::int64_t i = 1; i <= n; ++i) {
    const read_result x = r.next();
    if (x.status == read_status::ok) {
      a.push_back(x.value);
      continue;
    }
    if (x.status == read_status::io_error) return read_error();
    // The first failure: it keeps its value (0, or the bound it was clamped to) and every
    // later coordinate counts as 0.
    a.push_back(x.value);
    report(err, coordinate_warning(last_failure(r, x.status, x.value), i, n));
    break;
  }
  const std::size_t unread = r.unread();

  sort_coordinates(a);
  const std::int64_t zeros = n - static_cast<std::int64_t>(a.size());
  if (const int e = write_lines(out, a, zeros); e != 0) {
    report(err, io_error_message("write", e));
    return {1, unread};
  }
  return {0, unread};
}

}  // namespace gapcover
