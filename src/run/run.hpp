// One whole run: read the count and the coordinates, sort them, write the three lines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "output/mode.hpp"
#include "run/progress.hpp"
#include "sys/io.hpp"
#include "sys/stop_flag.hpp"

namespace gapcover {

// The output buffer of a run, and the buffer its sorted runs are written through before the
// output begins: as large as the pipe buffer the command asks for, so one write fills a pipe.
inline constexpr std::size_t output_buffer_bytes = std::size_t{1} << 20;

class worker_pool;

// What a run knows of its input besides its bytes, as whoever opened it found it: nothing of
// a pipe, a terminal or text in memory.
struct input_facts {
  // Bytes left after the current offset when they are known (a regular file or a block
  // device), else 0: a small input starts no thread.
  std::uint64_t bytes = 0;
  // That input read at any offset (pread), and its offset when the run began; a null read_at
  // when it cannot be read so.
  positioned_source at{};
  std::uint64_t offset = 0;
  // A seekable input's descriptor, whose offset is set just after the bytes consumed as soon as
  // reading ends, before anything is written; -1 for none.
  int seekable_fd = -1;
};

// What the caller asks of a run.
struct run_options {
  output_mode mode = output_mode::lines;
  // Threads to run on; 1 starts none.
  unsigned threads = 1;
  // The memory the run may use, in bytes: when the coordinates would take more, they are
  // sorted in runs that go to temporary files and are merged as the output is written. 0:
  // a share of what the system lets this process have.
  std::uint64_t memory_budget = 0;
  // The directory of the temporary files; null for $TMPDIR, else /tmp.
  const char* temp_dir = nullptr;
  // A status line on err while the run lasts more than a second (run/progress.hpp): the
  // terminal it is drawn on (-1: none), and whether the input comes from it, where the user
  // types, or the output goes to it.
  progress_mode progress = progress_mode::off;
  int progress_terminal = -1;
  bool input_on_terminal = false;
  bool output_on_terminal = false;
  // The caller's flag that cancels a run in memory: its keeping, sorting and walks end soon
  // after it is raised.
  stop_flag cancel{};
};

// What only tests set, to put the edges of blocks, jobs, runs and ranges everywhere and to
// run every thread count on workers of their own; a run leaves each at its default.
enum class tuning_starts : unsigned char { plan, carried, combined };

struct run_tuning {
  // The bytes of a block of input and the values of a job of output; 0 for the measured
  // defaults. A block size also has every count take the threads' plan, whatever its size.
  std::size_t block_bytes = 0;
  std::size_t job_values = 0;
  // The values of a sorted run written out; 0 for what the budget gives. Any count then
  // takes that run.
  std::size_t run_values = 0;
  // The values, about, of a range of the sorted runs merged at once; 0 for the measured
  // default.
  std::size_t range_values = 0;
  // Workers to run on, kept by the caller across runs (the threads are then their number);
  // null to start threads for the run as it needs them.
  worker_pool* pool = nullptr;
  // The reference of the tests: the one-thread reader and store whatever the input.
  bool one_thread_reference = false;
  // How line 2's jobs and a run in memory's totals start: as the plan chooses, or, for the
  // tests, either policy whatever the workers.
  tuning_starts starts = tuning_starts::plan;
};

struct run_result {
  int status;  // the exit status: 0, or 1 after a refused count or an I/O error
  // Bytes taken from the input past the last one the run consumed; negative when the run
  // consumed more than it took through the source (reading a file by offset).
  std::int64_t unread;
};

// Reads a count and that many coordinates from in, of which `input` tells what is known;
// writes to out what options.mode says; warnings and errors go to err, one line each.
run_result run(byte_source in, byte_sink out, byte_sink err, const run_options& options = {},
               const run_tuning& tuning = {}, input_facts input = {});

}  // namespace gapcover
