#include "run/run.hpp"

#include <cstdint>

#include "run/pipeline.hpp"
#include "sort/store.hpp"
#include "sys/memory.hpp"
#include "text/diagnostics.hpp"
#include "text/reader.hpp"

namespace gapcover {

namespace {

// The run; give_back is called once reading has ended, if it ends in a way that writes.
run_result run_reading(byte_source in, byte_sink out, byte_sink err, const run_options& options,
                       const input_facts& input, const run_tuning& tuning, progress_meter* meter,
                       input_return& give_back) {
  // Everything a run needs whatever its input is taken before any input is consumed, so that
  // a lack of memory here loses nothing of it.
  mapped_bytes inbuf, outbuf;
  coordinate_store a;
  if (!inbuf.allocate(text_buffer_bytes) || !outbuf.allocate(output_buffer_bytes) || !a.prepare()) {
    report_out_of_memory(err, "starting");
    return {1, 0};
  }
  counting_source counted{in};
  reader r(counted.source(), static_cast<char*>(inbuf.data()), text_buffer_bytes);
  const auto read_error = [&] {
    report_io_error(err, "read", r.error());
    return run_result{1, static_cast<std::int64_t>(r.unread())};
  };

  const read_result count = r.next_keeping_text();
  std::int64_t n = 0;
  switch (count.status) {
    case read_status::ok:
      if (count.value < 0) {
        report(err, invalid_count_error(last_failure(r, count.status, count.value)));
        return {1, static_cast<std::int64_t>(r.unread())};
      }
      n = count.value;
      break;
    case read_status::out_of_range:
      report(err, invalid_count_error(last_failure(r, count.status, count.value)));
      return {1, static_cast<std::int64_t>(r.unread())};
    case read_status::io_error:
      return read_error();
    case read_status::not_a_number:
    case read_status::failed_before:
      report(err, count_warning(last_failure(r, count.status, count.value)));
      break;
  }

  if (meter != nullptr) meter->expect(static_cast<std::uint64_t>(n));
  return run_pipeline(r, counted, out, err, n, options, input, tuning, a,
                      static_cast<char*>(outbuf.data()), output_buffer_bytes, meter, give_back);
}

}  // namespace

run_result run(byte_source in, byte_sink out, byte_sink err, const run_options& options,
               const run_tuning& tuning, input_facts input) {
  input_return give_back{input.seekable_fd};
  // The status line counts what is read and written, and clears itself for each message. Its
  // meter is mapped, not on the stack, which a run may be given little of; without the memory
  // for it there is no status line.
  mapped<progress_meter> meter;
  progress_meter* shown = nullptr;
  if (options.progress != progress_mode::off && meter.allocate() &&
      meter->start(
          err, options.progress, input.bytes,
          {options.progress_terminal, options.input_on_terminal, options.output_on_terminal})) {
    shown = &*meter;
    in = meter->counted(in);
    input.at = meter->counted(input.at);
    out = meter->counted(out);
    err = meter->messages();
  }
  const run_result result = run_reading(in, out, err, options, input, tuning, shown, give_back);
  if (meter) meter->finish();
  give_back(result.unread);
  return result;
}

}  // namespace gapcover
