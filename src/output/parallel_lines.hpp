// Writing the three result lines side by side: the sorted values are cut into jobs of a fixed
// number of values, which the workers format into a ring of buffers while whichever worker is
// free writes the finished ones in order.
#pragma once

#include "sort/bucket_sort.hpp"
#include "sys/io.hpp"
#include "sys/pool.hpp"

namespace gapcover {

// Writes the three lines for the sorted values, at least 2 of them, to out with the workers
// of pool (or the caller alone when null). Line 2 is a recurrence: each job's run of gaps acts
// on the state (b[i], b[i-1]) as a 2x2 matrix in the (min, +) semiring, so the jobs find
// their matrices side by side, the matrices are combined in order, and each job then
// formats its totals from its true starting state. Returns 0, or the errno of the first failed
// write (after which nothing more is written), or -1 when the memory for its buffers could not
// be had and nothing was written. job_values is the values a job takes (tests make it small).
int write_lines_in_parallel(byte_sink out, const bucket_sorter& sorted, worker_pool* pool,
                            std::size_t job_values);

}  // namespace gapcover
