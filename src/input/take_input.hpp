// Taking the coordinates after the count: blocks of clean tokens parsed side by side, then
// from the first token that is not clean the exact reader, into the values a run keeps.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "sort/kept_values.hpp"
#include "sys/io.hpp"
#include "sys/memory.hpp"
#include "sys/pool.hpp"
#include "text/reader.hpp"

namespace gapcover {

// How the input is read, as the plan and the input's kind say.
struct input_shape {
  unsigned workers = 1;  // workers that parse blocks, the caller included
  // Where they come from: the caller's pool (take_input's `given`), or threads of the run's
  // own, started once there is more than a block; neither, the caller alone.
  bool on_given = false;
  bool start_workers = false;
  std::size_t block_bytes = 0;  // bytes of text a block holds
  // The input read by offset (a null read_at when it cannot be), its offset when the run
  // began and the bytes it had past that; the same reads unseen by the status line, for the
  // sample that lays the stores out.
  positioned_source file{};
  std::uint64_t file_offset = 0;
  std::uint64_t file_bytes = 0;
  positioned_source file_unseen{};
  // Counts the coordinates taken as they come, for the status line; null for none.
  std::atomic<std::uint64_t>* counted = nullptr;
};

struct taken_input {
  enum class end {
    done,           // every coordinate taken; a failed token ended reading with its warning
    not_taken,      // the memory could not be had before any input was consumed
    read_error,     // the input failed: `error` holds its errno
    out_of_memory,  // past `values` coordinates the memory could not be had
    keeping,        // past `values` the values could not be kept: kept_values::error()
  };
  end how = end::done;
  int error = 0;
  std::uint64_t consumed = 0;      // bytes consumed past the count
  std::size_t values = 0;          // coordinates kept, in input order
  worker_pool* workers = nullptr;  // the workers reading ran on, when it started or had any
  mapped_bytes spare;              // the text buffers, free for the sort and the output
};

// Takes coordinates 1 .. n (n > 0) after the count that r has read through counted, into
// kept (prepared for n), on the workers of `given` when not null, else in `pool` once the
// input is more than a block; warnings of a failed token to err.
taken_input take_input(reader& r, counting_source& counted, std::int64_t n,
                       const input_shape& shape, kept_values& kept, worker_pool* given,
                       mapped<worker_pool>& pool, byte_sink err);

}  // namespace gapcover
