// The run on coordinates in memory: the same plan, keeping and sorting as a run from text, with
// the results handed to the caller as values instead of lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "run/run.hpp"

namespace gapcover {

// Takes b[first, first + count) of the running totals; non-zero stops the run.
using totals_callback = int (*)(void* context, std::uint64_t first, const std::uint64_t* totals,
                                std::size_t count);
// Takes `count` gaps of the least cover, gap k from ends[2k] to ends[2k + 1]; non-zero stops
// the run.
using gaps_callback = int (*)(void* context, const std::int32_t* ends, std::size_t count);

// What the caller wants of a run on `coordinates`; every output is optional.
struct solve_request {
  std::span<const std::int32_t> coordinates;  // at most 2^31 - 1
  // The coordinates ascending, all of them; it may be the very memory of `coordinates`.
  std::span<std::int32_t> sorted;
  // b[0], b[1] (the marker), b[2] .. b[n] as line 2 has them: n + 1 values, or a callback
  // that takes them in pieces.
  std::span<std::uint64_t> totals;
  totals_callback on_totals = nullptr;
  void* totals_context = nullptr;
  // The gaps of the least cover, as --cover writes them: room for `gaps.size() / 2` gaps (n
  // - 1 is always enough), or a callback that takes them in pieces.
  bool cover = false;
  std::span<std::int32_t> gaps;
  gaps_callback on_gaps = nullptr;
  void* gaps_context = nullptr;
};

enum class solve_status {
  ok,
  too_many,       // more than 2^31 - 1 coordinates
  too_few_ends,   // `gaps` has no room for the cover (gap_count says how many it needs)
  single,         // a cover of one coordinate was asked: none exists
  out_of_memory,  // the memory could not be had
  temp_file,      // a temporary file could not be made, written or read: `error` is its errno
  stopped,        // a callback returned `code`, not 0
  cancelled,      // the caller raised options.cancel
};

struct solve_result {
  solve_status status = solve_status::ok;
  int error = 0;                  // temp_file: the errno
  int code = 0;                   // stopped: the callback's value
  std::uint64_t least_total = 0;  // line 3: b[n], the marker for one coordinate, 0 for none
  std::size_t gap_count = 0;      // the cover's gaps
};

// Sorts request.coordinates and finds what request asks for, on options.threads workers (or
// tuning.pool's) within options.memory_budget, past which sorted runs go to temporary files
// in options.temp_dir, as a run from text does. Writes nothing to any stream. Once
// options.cancel is raised it returns `cancelled` soon, with nothing more handed out; sorted
// in place, the coordinates then still hold every value they held.
solve_result solve(const solve_request& request, const run_options& options,
                   const run_tuning& tuning = {});

}  // namespace gapcover
