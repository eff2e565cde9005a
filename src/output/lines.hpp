// Writing the three result lines side by side: the sorted values are cut into jobs of a fixed
// number of values, which the workers format into a ring of buffers while whichever worker is
// free writes the finished ones in order.
#pragma once

#include <cstddef>
#include <span>

#include "sort/sequence.hpp"
#include "sys/io.hpp"
#include "sys/pool.hpp"
#include "text/writer.hpp"

namespace gapcover {

// Writes the three lines for seq through w, in jobs of job_values positions formatted by the
// workers of pool (or the caller alone when null) and written in order. Line 2 is a
// recurrence: one worker takes the jobs in order, each going on from the last, in the
// writer's buffer; several work on a ring of buffers of their own, and each job's gaps act
// on the state (b[i], b[i-1]) as a 2x2 matrix in the (min, +) semiring, so the jobs find
// their matrices side by side, the matrices are combined in order, and each job then formats
// its totals from its true starting state. When the workers' buffers cannot be had, one
// worker writes. The ring lies in `spare` (memory the run is done with) when it holds a
// buffer a worker. Returns 0, or the errno of the first failed write, after which nothing
// more is written.
int write_lines(writer& w, const sequence& seq, worker_pool* pool, std::size_t job_values,
                std::span<char> spare = {});

}  // namespace gapcover
