// How a run is carried out, decided in one place from the count, the input and the threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "run/run.hpp"
#include "sort/kept_values.hpp"
#include "totals/transfer.hpp"

namespace gapcover {

struct run_plan {
  // The plan that needs the least memory, and the last one tried: one worker in small blocks,
  // which also cost fewer instructions where the input is small. Else threads take the input
  // in large blocks (on one worker too, with the tests' pool).
  bool least = true;
  // Workers that read, keep, sort and write, the caller included: one without threads; with
  // them as many as the count repays, and maybe one under a tight memory limit.
  unsigned workers = 1;
  std::size_t block_bytes = 0;  // bytes of text an input block holds
  std::size_t job_values = 0;   // values an output job formats
  std::size_t few_values = 0;   // fewer values than this are sorted on one worker
  // The store's values are written out as a sorted run past this many (the budget's share),
  // or when its memory cannot be had; the runs are merged when the output is written.
  std::size_t run_values = std::numeric_limits<std::size_t>::max();
  std::uint64_t budget = 0;        // bytes the run may take; 0 for no limit
  const char* temp_dir = nullptr;  // where the runs go; null for default_temp_directory()
  unsigned merge_workers = 1;      // workers that merge sorted runs and write the output
  std::size_t sample_stride = 0;   // every this many values of a sorted run are kept in memory
  std::size_t range_values = 0;    // values, about, of a range of the runs merged at once
  // Where the workers come from: the tests' pool, or threads the run starts once there is
  // work for more than one; neither, the caller alone. And whether the merge starts its
  // merge_workers when reading ran on the caller alone.
  bool on_given_pool = false;
  bool starts_workers = false;
  bool starts_merge_workers = false;
  // How line 2's jobs, and the totals of a run in memory, find where they start: carried on
  // one worker, which costs fewer instructions, combined where several walk side by side.
  totals_starts starts = totals_starts::carried;
  // The caller's flag that cancels the run, which keeping and sorting read.
  stop_flag cancel{};
};

// How the values are kept under plan p: its workers' stores (at least one, at most
// max_workers), its run and range sizes, its temporary directory.
inline kept_values::shape keeping_of(const run_plan& p) {
  return {std::clamp(p.workers, 1u, max_workers),
          p.run_values,
          p.sample_stride,
          p.temp_dir,
          p.merge_workers,
          p.range_values,
          p.workers > 1,
          p.starts_merge_workers,
          p.cancel};
}

// The plan for n coordinates (the count as read) of an input of input_bytes bytes after the
// offset (0: not known), with these options, and the tests' tuning.
run_plan plan_run(std::int64_t n, std::uint64_t input_bytes, const run_options& options,
                  const run_tuning& tuning = {});

// The next plan to try when `p`'s workers could not have their memory, before any input was
// consumed: one worker, as -j 1 runs the same input.
run_plan plan_with_less_memory(const run_plan& p, std::int64_t n, std::uint64_t input_bytes,
                               const run_options& options, const run_tuning& tuning = {});

}  // namespace gapcover
