#include "output/result.hpp"

#include <cerrno>
#include <cstdint>
#include <span>

#include "output/cover.hpp"
#include "output/lines.hpp"

namespace gapcover {

namespace {

// The output's sink: once the values could not be read back (from a temporary file), no byte
// more goes out, so that what was written is a prefix of the right output. The jobs written
// after a failed read may hold values it left out.
struct until_failure {
  byte_sink out;
  const sequence* seq;

  byte_sink sink() { return {&until_failure::write, this}; }
  static ssize_t write(void* ctx, const char* buf, std::size_t len) {
    const auto& self = *static_cast<const until_failure*>(ctx);
    if (self.seq->spans.failure() != 0) {
      errno = ECANCELED;
      return -1;
    }
    return self.out.write(self.out.ctx, buf, len);
  }
};

}  // namespace

written_result write_result(byte_sink out, output_mode mode, const sequence& seq, worker_pool* pool,
                            totals_starts starts, std::size_t job_values, char* buf,
                            std::size_t cap, std::span<char> spare) {
  using failure = written_result::failure;
  until_failure guarded{out, &seq};
  out = guarded.sink();
  int write_failure = 0;
  // Every byte goes out through one writer, whose buffer is the caller's.
  writer w(out, buf, cap);
  if (mode == output_mode::cover) {
    const cover_result c = write_cover(w, seq);
    switch (c.status) {
      case cover_status::written:
        break;
      case cover_status::single:
        return {failure::single, 0};
      case cover_status::out_of_memory:
      case cover_status::stopped:  // never: the text's cover has no stop flag
        return {failure::out_of_memory, 0};
      case cover_status::write_error:
        write_failure = c.error;
        break;
    }
  } else {
    write_failure = write_lines(w, seq, pool, starts, job_values, spare);
  }
  if (seq.spans.failure() != 0) return {failure::read_back, seq.spans.failure()};
  if (write_failure != 0) return {failure::write, write_failure};
  return {};
}

}  // namespace gapcover
