// Writing a run's result once its coordinates are sorted: the three lines, or the cover.
#pragma once

#include <cstddef>
#include <span>

#include "output/mode.hpp"
#include "sort/sequence.hpp"
#include "sys/io.hpp"
#include "sys/pool.hpp"

namespace gapcover {

// Writes what mode asks for seq to out, with the workers of pool (or the caller alone when
// null) in jobs of job_values (0: as many as the buffer holds), through the buffer
// [buf, buf + cap) where one worker writes, or in `spare` where several do (see write_lines),
// and reports to err what went wrong. Returns the exit status: 0, or 1 after a write error, a
// lack of memory or, for the cover, a single coordinate; or 1 when seq's values could not be
// read back, which stops the output at once and which the caller reports.
int write_result(byte_sink out, byte_sink err, output_mode mode, const sequence& seq,
                 worker_pool* pool, std::size_t job_values, char* buf, std::size_t cap,
                 std::span<char> spare = {});

}  // namespace gapcover
