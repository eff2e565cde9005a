#include "run/pipeline.hpp"

#include "input/take_input.hpp"
#include "output/result.hpp"
#include "run/stages.hpp"
#include "sort/kept_values.hpp"
#include "sys/memory.hpp"
#include "sys/pool.hpp"
#include "text/diagnostics.hpp"

namespace gapcover {

namespace {

// Says f, a failure of a run of n coordinates, in one line on err.
void report_failure(byte_sink err, const run_failure& f, std::int64_t n) {
  using stage = run_failure::stage;
  switch (f.where) {
    case stage::starting:
      report_out_of_memory(err, "after", 0, n);
      return;
    case stage::reading:
      report_io_error(err, "read", f.error);
      return;
    case stage::keeping:
      if (f.error == 0) {
        report_out_of_memory(err, "after", static_cast<std::int64_t>(f.values), n);
      } else {
        report_temp_file(err, f.directory, f.error);
      }
      return;
    case stage::sorting:
      report_out_of_memory(err, "sorting", -1, static_cast<std::int64_t>(f.values));
      return;
    case stage::reading_runs:
      report_temp_file(err, f.directory, f.error);
      return;
  }
}

}  // namespace

run_result run_pipeline(reader& r, counting_source& counted, byte_sink out, byte_sink err,
                        std::int64_t n, const run_options& options, const input_facts& input,
                        const run_tuning& tuning, coordinate_store& store, char* buf,
                        std::size_t cap, progress_meter* meter, input_return& give_back) {
  const std::uint64_t count_end = r.consumed();
  std::uint64_t consumed = count_end;
  const auto unread = [&] {
    return static_cast<std::int64_t>(counted.taken) - static_cast<std::int64_t>(consumed);
  };
  // A run that fails gives its coordinates all back, wherever it fails: where it finds out
  // depends on its plan (a run's or a round's size, a batch), and the bytes left to the next
  // reader of a seekable input must not. Only a run that answers consumes them.
  const auto failed = [&] {
    consumed = count_end;
    return run_result{1, unread()};
  };

  // Taking the input, from just after the count; once reading has ended, what it left goes
  // back.
  const auto take = [&](kept_values& kept, const run_plan& plan, mapped<worker_pool>& pool) {
    taken_input taken;
    taken.workers = tuning.pool;
    if (n > 0) {
      input_shape shape{keeping_of(plan).workers,
                        plan.on_given_pool,
                        plan.starts_workers,
                        plan.block_bytes,
                        input.at,
                        input.offset,
                        input.bytes};
      if (meter != nullptr) {
        shape.file_unseen = meter->uncounted_input_at();
        shape.counted = meter->coordinates_read();
      }
      taken = take_input(r, counted, n, shape, kept, tuning.pool, pool, err);
      consumed += taken.consumed;
    }
    if (taken.how == taken_input::end::done) {
      give_back(unread());
      if (meter != nullptr) meter->stage(run_stage::sorting);
    }
    return taken;
  };

  // Writing: values in memory leave the text buffers to the output's workers as well.
  const auto write = [&](const kept_values& kept, const taken_input& taken, const run_plan& plan) {
    if (meter != nullptr) meter->stage(run_stage::writing);
    const std::int64_t zeros = n - static_cast<std::int64_t>(taken.values);
    const std::span<char> scratch{static_cast<char*>(taken.spare.data()), taken.spare.size()};
    const written_result w =
        write_result(out, options.mode, kept.sorted(zeros), kept.walkers(), plan.starts,
                     plan.job_values, buf, cap, kept.in_runs() ? std::span<char>{} : scratch);
    switch (w.what) {
      case written_result::failure::none:
        break;
      case written_result::failure::single:
        report_no_cover(err);
        return failed();
      case written_result::failure::out_of_memory:
        report_out_of_memory(err, "covering", -1, n);
        return failed();
      case written_result::failure::write:
        report_io_error(err, "write", w.error);
        break;
      case written_result::failure::read_back:
        break;
    }
    // A failed read of the values back from the temporary file, whatever else failed.
    if (kept.read_error() != 0) report_temp_file(err, kept.directory(), kept.read_error());
    return w.what == written_result::failure::none && kept.read_error() == 0
               ? run_result{0, unread()}
               : failed();
  };

  // No plan's memory: nothing was consumed past the count.
  const auto fail = [&](const run_failure& f) {
    report_failure(err, f, n);
    return f.where == run_failure::stage::starting
               ? run_result{1, static_cast<std::int64_t>(r.unread())}
               : failed();
  };

  return run_stages(n, input.bytes, options, tuning, store, buf, cap, take, write, fail);
}

}  // namespace gapcover
