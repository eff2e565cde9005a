// The run of a text after its count: the input taken, the values kept and sorted, the output
// written, every failure said.
#pragma once

#include <cstddef>
#include <cstdint>

#include "run/progress.hpp"
#include "run/run.hpp"
#include "sort/store.hpp"
#include "sys/io.hpp"
#include "text/reader.hpp"

namespace gapcover {

// Reads n coordinates after the count that r has read from counted (of an input that `input`
// tells of), keeps and sorts them as the plan for them says (tuning's pool, when not null,
// their workers; store the first worker's store), and writes what options.mode asks for to
// out, one worker's output through [buf, buf + cap), messages to err; give_back is called
// once reading has ended. Tells meter, when not null, the stage and the coordinates read.
run_result run_pipeline(reader& r, counting_source& counted, byte_sink out, byte_sink err,
                        std::int64_t n, const run_options& options, const input_facts& input,
                        const run_tuning& tuning, coordinate_store& store, char* buf,
                        std::size_t cap, progress_meter* meter, input_return& give_back);

}  // namespace gapcover
