// The run after the count on several threads: reading, sorting and writing side by side, with
// the same bytes out, the same messages and the same bytes consumed as the one-thread run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "run/plan.hpp"
#include "run/run.hpp"
#include "sys/io.hpp"
#include "text/reader.hpp"

namespace gapcover {

struct parallel_outcome {
  bool taken;         // false: it could not start, consumed nothing, and the caller goes on
  run_result result;  // when taken
};

// Reads n coordinates after the count that r has read from counted, as plan (bucketed) says,
// sorts them and writes what options.mode asks for to out through [buf, buf + cap), messages to
// err; give_back is called once reading has ended.
parallel_outcome run_in_parallel(reader& r, counting_source& counted, byte_sink out, byte_sink err,
                                 std::int64_t n, const run_options& options, const run_plan& plan,
                                 char* buf, std::size_t cap, input_return& give_back);

}  // namespace gapcover
