#include "output/result.hpp"

#include <cstdint>
#include <span>

#include "output/cover.hpp"
#include "output/lines.hpp"
#include "text/diagnostics.hpp"

namespace gapcover {

int write_result(byte_sink out, byte_sink err, output_mode mode, const sequence& seq,
                 worker_pool* pool, std::size_t job_values, char* buf, std::size_t cap,
                 std::span<char> spare) {
  int write_failure = 0;
  if (mode == output_mode::cover) {
    writer w(out, buf, cap);
    const cover_result c = write_cover(w, seq);
    switch (c.status) {
      case cover_status::written:
        break;
      case cover_status::single:
        report(err, message() << "gapcover: no cover: a single coordinate is an end of no gap");
        return 1;
      case cover_status::out_of_memory:
        report_out_of_memory(err, "covering", -1, seq.size());
        return 1;
      case cover_status::write_error:
        write_failure = c.error;
        break;
    }
  } else {
    write_failure = write_lines(out, seq, pool, job_values, buf, cap, spare);
  }
  if (write_failure != 0) {
    report_io_error(err, "write", write_failure);
    return 1;
  }
  return 0;
}

}  // namespace gapcover
