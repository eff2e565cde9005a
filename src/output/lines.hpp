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
#include "totals/transfer.hpp"

namespace gapcover {

// Writes the three lines for seq through w, in jobs of job_values positions (0: as many as
// the writer's buffer holds) written in order. Line 2 is a recurrence, whose jobs start as
// `starts` says: carried, the caller takes the jobs in order, each going on from the last, in
// the writer's buffer; combined, the workers of pool (or the caller alone when null) format
// jobs of job_values (not 0) into a ring of buffers of their own, and each job's gaps act on
// the state (b[i], b[i-1]) as a 2x2 matrix in the (min, +) semiring, so the jobs find their
// matrices side by side, the matrices are combined in order, and each job then formats its
// totals from its true starting state; when the ring cannot be had, they are carried. The
// ring lies in `spare` (memory the run is done with) when it holds a buffer a worker.
// Returns 0, or the errno of the first failed write, after which nothing more is written.
int write_lines(writer& w, const sequence& seq, worker_pool* pool, totals_starts starts,
                std::size_t job_values, std::span<char> spare = {});

}  // namespace gapcover
