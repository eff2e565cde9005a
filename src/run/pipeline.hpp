// The run after the count, for every plan: the values kept as the plan says, the input
// taken, the values sorted, the output written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "run/plan.hpp"
#include "run/progress.hpp"
#include "run/run.hpp"
#include "sort/store.hpp"
#include "sys/io.hpp"
#include "text/reader.hpp"

namespace gapcover {

struct pipeline_outcome {
  bool taken;         // false: its memory could not be had, nothing was consumed, try another plan
  run_result result;  // when taken
};

// Reads n coordinates after the count that r has read from counted (of an input that `input`
// tells of), keeps and sorts them as
// plan says, on the workers of pool when not null (else as the plan starts them) (in a store for
// each of its workers, store being the first), and writes what options.mode asks for to out, one
// worker's output through [buf, buf + cap), messages to err; give_back is called once reading has
// ended. Tells meter, when not null, the stage and the coordinates read.
pipeline_outcome run_pipeline(reader& r, counting_source& counted, byte_sink out, byte_sink err,
                              std::int64_t n, const run_options& options, const input_facts& input,
                              worker_pool* pool, const run_plan& plan, coordinate_store& store,
                              char* buf, std::size_t cap, progress_meter* meter,
                              input_return& give_back);

}  // namespace gapcover
