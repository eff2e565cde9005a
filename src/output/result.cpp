#include "output/result.hpp"

#include <cstdint>
#include <span>

#include "output/cover.hpp"
#include "output/line_format.hpp"
#include "text/diagnostics.hpp"
#include "totals/running_totals.hpp"

namespace gapcover {

// Writes the three result lines for seq through w; returns 0, or the errno of a failed write.
int write_lines(writer& w, const sequence& seq) {
  // Line 1: the coordinates. A batch's values share a sign, so the sign costs nothing a value.
  for_each_batch(seq, [&](std::span<const std::int32_t> batch, bool negative) {
    char* p = w.reserve(batch_values * max_value_chars);
    p = negative ? detail::format_same_sign<true>(batch, p)
                 : detail::format_same_sign<false>(batch, p);
    w.commit(p);
    return w.ok();
  });
  w.put('\n');
  if (!w.flush()) return w.error();

  // Line 2: b[0], the marker in b[1], then b[2] .. b[n]; line 3: b[n].
  const std::int64_t n = seq.size();
  w.put_total(0, ' ');
  if (n >= 1) w.put_total(single_marker, ' ');
  running_totals totals;
  bool started = false;
  for_each_batch(seq, [&](std::span<const std::int32_t> batch, bool) {
    if (!started) {
      totals.start(batch[0]);
      batch = batch.subspan(1);
      started = true;
    }
    char* p = w.reserve(batch_values * max_value_chars);
    p = format_totals(totals, batch, p);
    w.commit(p);
    return w.ok();
  });
  w.put('\n');
  if (!w.flush()) return w.error();

  w.put_total(n >= 2 ? totals.total() : n == 1 ? single_marker : 0, '\n');
  w.flush();
  return w.error();
}

int write_result(byte_sink out, byte_sink err, output_mode mode, const sequence& seq, char* buf,
                 std::size_t cap) {
  writer w(out, buf, cap);
  int write_failure = 0;
  if (mode == output_mode::cover) {
    const cover_result c = write_cover(w, seq);
    switch (c.status) {
      case cover_status::written:
        break;
      case cover_status::single:
        report(err, message() << "gapcover: no cover: a single coordinate is an end of no gap");
        return 1;
      case cover_status::out_of_memory:
        report(err, out_of_memory_message("covering ") << seq.size() << " coordinates");
        return 1;
      case cover_status::write_error:
        write_failure = c.error;
        break;
    }
  } else {
    write_failure = write_lines(w, seq);
  }
  if (write_failure != 0) {
    report(err, io_error_message("write", write_failure));
    return 1;
  }
  return 0;
}

}  // namespace gapcover
