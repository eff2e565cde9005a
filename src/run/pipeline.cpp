#include "run/pipeline.hpp"

#include "input/take_input.hpp"
#include "output/result.hpp"
#include "sort/kept_values.hpp"
#include "sys/memory.hpp"
#include "sys/pool.hpp"
#include "text/diagnostics.hpp"

namespace gapcover {

namespace {

pipeline_outcome run_stages(reader& r, counting_source& counted, byte_sink out, byte_sink err,
                            std::int64_t n, const run_options& options, const input_facts& input,
                            worker_pool* given, const run_plan& plan, coordinate_store& store,
                            char* buf, std::size_t cap, progress_meter* meter,
                            input_return& give_back) {
  const kept_values::shape keeping = keeping_of(plan);
  const std::uint64_t count_end = r.consumed();
  std::uint64_t consumed = count_end;
  const auto unread = [&] {
    return static_cast<std::int64_t>(counted.taken) - static_cast<std::int64_t>(consumed);
  };

  // Keeping: a store a worker, and sorted runs past the plan's run size, written through the
  // output buffer, which is free until the output starts.
  kept_values kept(store, keeping, buf, cap);
  if (n > 0 && !kept.prepare(static_cast<std::size_t>(n))) return {false, {}};

  // Taking the input.
  mapped<worker_pool> pool;
  taken_input taken;
  taken.workers = given;
  if (n > 0) {
    input_shape shape{keeping.workers, plan.block_bytes, input.at, input.offset, input.bytes};
    if (meter != nullptr) {
      shape.file_unseen = meter->uncounted_input_at();
      shape.counted = meter->coordinates_read();
    }
    taken = take_input(r, counted, n, shape, kept, given, pool, err);
    consumed += taken.consumed;
  }
  // A run that fails gives its coordinates all back, wherever it fails: where it finds out
  // depends on its plan (a run's or a round's size, a batch), and the bytes left to the next
  // reader of a seekable input must not. Only a run that answers consumes them.
  const auto failed = [&] {
    consumed = count_end;
    return pipeline_outcome{true, {1, unread()}};
  };
  const auto keeping_failed = [&](std::size_t values) {
    if (kept.error() == 0) {
      report_out_of_memory(err, "after", static_cast<std::int64_t>(values), n);
    } else {
      report_temp_file(err, kept.directory(), kept.error());
    }
    return failed();
  };
  switch (taken.how) {
    case taken_input::end::done:
      break;
    case taken_input::end::not_taken:
      return {false, {}};
    case taken_input::end::read_error:
      report_io_error(err, "read", taken.error);
      return failed();
    case taken_input::end::out_of_memory:
    case taken_input::end::keeping:
      return keeping_failed(taken.values);
  }
  give_back(unread());

  // Sorting: few values on one worker, as waking the others would cost more than they save
  // (a hand-over early in the input leaves few).
  if (meter != nullptr) meter->stage(run_stage::sorting);
  worker_pool* const helpers = taken.values < plan.few_values ? nullptr : taken.workers;
  const std::span<char> scratch{static_cast<char*>(taken.spare.data()), taken.spare.size()};
  switch (kept.sort(taken.workers, helpers, scratch)) {
    case kept_values::failure::none:
      break;
    case kept_values::failure::sorting:
      report_out_of_memory(err, "sorting", -1, static_cast<std::int64_t>(taken.values));
      return failed();
    case kept_values::failure::keeping:
      return keeping_failed(taken.values);
    case kept_values::failure::reading_runs:
      report_temp_file(err, kept.directory(), kept.read_error());
      return failed();
  }

  // Writing.
  if (meter != nullptr) meter->stage(run_stage::writing);
  const std::int64_t zeros = n - static_cast<std::int64_t>(taken.values);
  // Values in memory leave the text buffers to the output's workers as well.
  const written_result w =
      write_result(out, options.mode, kept.sorted(zeros), kept.walkers(), plan.job_values, buf, cap,
                   kept.in_runs() ? std::span<char>{} : scratch);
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
             ? pipeline_outcome{true, {0, unread()}}
             : failed();
}

}  // namespace

pipeline_outcome run_pipeline(reader& r, counting_source& counted, byte_sink out, byte_sink err,
                              std::int64_t n, const run_options& options, const input_facts& input,
                              worker_pool* pool, const run_plan& plan, coordinate_store& store,
                              char* buf, std::size_t cap, progress_meter* meter,
                              input_return& give_back) {
  const pipeline_outcome o = run_stages(r, counted, out, err, n, options, input, pool, plan, store,
                                        buf, cap, meter, give_back);
  // For a plan tried next, the run's own store gives back what it took and starts again as
  // it was.
  if (!o.taken) store.release_tables();
  return o;
}

}  // namespace gapcover
