// The stages of every run, whatever produces its values (the text's reader, or values in
// memory): the plan, then plans that need less memory while its memory cannot be had; the
// values kept; sorted; handed out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "input/take_input.hpp"
#include "run/plan.hpp"
#include "run/run.hpp"
#include "sort/kept_values.hpp"
#include "sort/store.hpp"
#include "sys/memory.hpp"
#include "sys/pool.hpp"

namespace gapcover {

// Where a run failed, for its caller to say so.
struct run_failure {
  enum class stage {
    starting,      // no plan's memory could be had before any input was consumed
    reading,       // the input failed: `error` is its errno
    keeping,       // past `values` the values could not be kept: `error` is the temporary
                   // file's errno, or 0 when memory ran out
    sorting,       // the memory to sort `values` could not be had
    reading_runs,  // the sorted runs could not be read back: `error` is the errno
  };
  stage where = stage::starting;
  int error = 0;
  std::size_t values = 0;
  const char* directory = "";  // the temporary file's, for keeping and reading_runs
};

// Runs n coordinates (n >= 0; the count of a text, or the values in memory) of an input of
// input_bytes bytes (0: not known) as options and tuning say, keeping them in `own` and the
// stores of the plan's other workers, writing sorted runs through [buf, buf + cap).
//   take(kept, plan, pool) puts the values into kept (prepared for n when n > 0) through
//     kept.keep() and returns their taken_input; it may start the plan's workers in pool, and
//     is called for n = 0 too.
//   hand_out(kept, taken, plan) gets them once sorted (kept.sorted()) and returns the
//     result; fail(failure) returns the result of a run that failed.
template <class Take, class HandOut, class Fail>
auto run_stages(std::int64_t n, std::uint64_t input_bytes, const run_options& options,
                const run_tuning& tuning, coordinate_store& own, char* buf, std::size_t cap,
                Take&& take, HandOut&& hand_out, Fail&& fail) {
  using end = taken_input::end;
  using stage = run_failure::stage;
  for (run_plan plan = plan_run(n, input_bytes, options, tuning);;
       plan = plan_with_less_memory(plan, n, input_bytes, options, tuning)) {
    kept_values kept(own, keeping_of(plan), buf, cap);
    mapped<worker_pool> pool;
    taken_input taken;
    taken.workers = tuning.pool;
    if (n <= 0 || kept.prepare(static_cast<std::size_t>(n))) {
      taken = take(kept, plan, pool);
      const auto kept_failure = [&](std::size_t values) {
        return fail(run_failure{stage::keeping, kept.error(), values, kept.directory()});
      };
      switch (taken.how) {
        case end::done:
          break;
        case end::not_taken:
          break;
        case end::read_error:
          return fail(run_failure{stage::reading, taken.error, taken.values});
        case end::out_of_memory:
        case end::keeping:
          return kept_failure(taken.values);
      }
      if (taken.how == end::done) {
        // Few values are sorted on one worker, as waking the others would cost more than they
        // save (a hand-over early in the input leaves few).
        worker_pool* const helpers = taken.values < plan.few_values ? nullptr : taken.workers;
        const std::span<char> spare{static_cast<char*>(taken.spare.data()), taken.spare.size()};
        switch (kept.sort(taken.workers, helpers, spare)) {
          case kept_values::failure::none: {
            auto result = hand_out(kept, taken, plan);
            kept.drop_files();
            return result;
          }
          case kept_values::failure::sorting:
            return fail(run_failure{stage::sorting, 0, taken.values});
          case kept_values::failure::keeping:
            return kept_failure(taken.values);
          case kept_values::failure::reading_runs:
            return fail(run_failure{stage::reading_runs, kept.read_error(), taken.values,
                                    kept.directory()});
        }
      }
    }
    // For a plan tried next, the run's own store gives back what it took and starts again as
    // it was.
    own.release_tables();
    if (plan.least) return fail(run_failure{});
  }
}

}  // namespace gapcover
