// Writing a run's result once its coordinates are sorted: the three lines, or the cover.
#pragma once

#include <cstddef>
#include <span>

#include "output/mode.hpp"
#include "sort/sequence.hpp"
#include "sys/io.hpp"
#include "sys/pool.hpp"
#include "totals/transfer.hpp"

namespace gapcover {

// How writing the result ended, for the caller to say.
struct written_result {
  enum class failure {
    none,
    single,         // a cover of one coordinate: nothing was written
    out_of_memory,  // the cover's memory: nothing was written
    write,          // a write failed; error is its errno
    read_back,      // seq's values could not be read back, which stopped the output at once
  };
  failure what = failure::none;
  int error = 0;
};

// Writes what mode asks for seq to out, with the workers of pool (or the caller alone when
// null) in jobs of job_values (0: as many as the buffer holds), line 2's jobs starting as
// `starts` says, through the buffer [buf, buf + cap), and a ring in `spare` where it holds
// one (see write_lines).
// Says nothing itself: returns what went wrong.
written_result write_result(byte_sink out, output_mode mode, const sequence& seq, worker_pool* pool,
                            totals_starts starts, std::size_t job_values, char* buf,
                            std::size_t cap, std::span<char> spare = {});

}  // namespace gapcover
