// The C interface of libgapcover (include/gapcover.h): the stream run and the in-memory run,
// each a thin translation of the library's own.
#include "gapcover.h"

#include <unistd.h>

#include <algorithm>
#include <span>

#include "api/command.hpp"
#include "run/run.hpp"
#include "run/solve.hpp"
#include "sys/cpus.hpp"
#include "sys/fast_paths.hpp"
#include "sys/io.hpp"
#include "sys/memory_budget.hpp"
#include "sys/sigpipe_hold.hpp"
#include "sys/temp_file.hpp"
#include "text/buffer_size.hpp"
#include "text/diagnostics.hpp"

namespace {

// The run's options from the interface's, null for the defaults.
gapcover::run_options run_options_of(const gapcover_options* o) {
  gapcover_options defaults;
  gapcover_options_init(&defaults);
  if (o == nullptr) o = &defaults;
  gapcover::run_options r;
  r.mode = o->cover != 0 ? gapcover::output_mode::cover : gapcover::output_mode::lines;
  // Never more workers than CPUs: more only take turns on them, at a cost.
  const unsigned cpus = gapcover::available_cpus();
  r.threads = o->threads != 0 ? std::min(o->threads, cpus) : cpus;
  r.memory_budget = o->memory_budget;
  r.temp_dir = o->temp_dir;
  return r;
}

// Where messages go when the caller gave no descriptor for them.
ssize_t discard(void*, const char*, std::size_t len) {
  return static_cast<ssize_t>(len);
}

int code_of(const gapcover::solve_result& r) {
  switch (r.status) {
    case gapcover::solve_status::ok:
      return GAPCOVER_OK;
    case gapcover::solve_status::too_many:
      return GAPCOVER_ERROR_TOO_MANY;
    case gapcover::solve_status::too_few_ends:
      return GAPCOVER_ERROR_GAPS_ROOM;
    case gapcover::solve_status::single:
      return GAPCOVER_ERROR_SINGLE;
    case gapcover::solve_status::out_of_memory:
      return GAPCOVER_ERROR_MEMORY;
    case gapcover::solve_status::temp_file:
      return GAPCOVER_ERROR_TEMP_FILE;
    case gapcover::solve_status::stopped:
      return r.code;
    case gapcover::solve_status::cancelled:
      return GAPCOVER_ERROR_CANCELLED;
  }
  return GAPCOVER_ERROR_ARGUMENT;
}

// 0 when options name no temporary directory, or one where a temporary file can be made;
// else the errno that says why not. A directory given is tried before the run, as the
// command line tries -T; $TMPDIR's is found when a file is first needed.
int temp_dir_problem(const gapcover_options* o) {
  return o != nullptr && o->temp_dir != nullptr ? gapcover::temp_directory_problem(o->temp_dir) : 0;
}

// The stream run on descriptors in_fd, out_fd and err_fd (-1: no messages); returns the
// exit status. own_pipes: the descriptors are the process's own, whose pipes it may enlarge.
int run_on_descriptors(int in_fd, int out_fd, int err_fd, const gapcover_options* options,
                       bool own_pipes) {
  // The sources and sinks point at these, which outlive the run.
  const int in = in_fd, out_to = out_fd, err_to = err_fd;
  const gapcover::byte_sink out = gapcover::fd_sink(&out_to);
  const gapcover::byte_sink err =
      err_fd >= 0 ? gapcover::fd_sink(&err_to) : gapcover::byte_sink{&discard, nullptr};
  if (gapcover::fast_paths && own_pipes) {
    // 1 MiB: the most an unprivileged process may ask for by default, the writer's block and
    // the threads' block of input, so that one read or write moves a whole block.
    gapcover::enlarge_pipe(out_fd, 1 << 20);
    gapcover::enlarge_pipe(in_fd, 1 << 20);
  }
  gapcover::run_options o = run_options_of(options);
  gapcover::input_facts input;
  input.bytes = gapcover::bytes_left(in);
  if (input.bytes > 0) {
    // A file or a block device: the threads read it by offset, from where it stands now.
    input.at = gapcover::fd_positioned_source(&in);
    input.offset = static_cast<std::uint64_t>(::lseek(in, 0, SEEK_CUR));
  }
  input.seekable_fd = in;
  const int progress = options != nullptr ? options->progress : 0;
  const bool terminal = err_fd >= 0 && ::isatty(err_fd) == 1;
  o.input_on_terminal = ::isatty(in_fd) == 1;
  o.output_on_terminal = ::isatty(out_fd) == 1;
  // Shown by default only on a terminal that the user is not typing the input into.
  o.progress = progress == 0 || err_fd < 0 || (progress < 0 && (!terminal || o.input_on_terminal))
                   ? gapcover::progress_mode::off
               : terminal ? gapcover::progress_mode::terminal
                          : gapcover::progress_mode::lines;
  if (terminal) o.progress_terminal = err_fd;
  return gapcover::run(gapcover::fd_source(&in), out, err, o, {}, input).status;
}

}  // namespace

namespace gapcover {

int run_standard_streams(const gapcover_options& options) {
  return run_on_descriptors(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, &options, true);
}

}  // namespace gapcover

extern "C" {

unsigned gapcover_version_number(void) {
  return GAPCOVER_VERSION_NUMBER;
}

const char* gapcover_version_string(void) {
  return GAPCOVER_VERSION;
}

const char* gapcover_error_message(int code) {
  switch (code) {
    case GAPCOVER_OK:
      return "no error";
    case GAPCOVER_ERROR_ARGUMENT:
      return "invalid argument";
    case GAPCOVER_ERROR_TOO_MANY:
      return "more than 2147483647 coordinates";
    case GAPCOVER_ERROR_MEMORY:
      return "out of memory";
    case GAPCOVER_ERROR_TEMP_FILE:
      return "a temporary file could not be made, written or read";
    case GAPCOVER_ERROR_SINGLE:
      return "no cover: a single coordinate is an end of no gap";
    case GAPCOVER_ERROR_GAPS_ROOM:
      return "no room for the cover's gaps";
    case GAPCOVER_ERROR_CANCELLED:
      return "cancelled";
    default:
      return "unknown error";
  }
}

void gapcover_options_init(gapcover_options* options) {
  if (options == nullptr) return;
  *options = gapcover_options{};
  options->progress = 0;
}

int gapcover_run_fd(int in_fd, int out_fd, int err_fd, const gapcover_options* options,
                    int* exit_status) {
  if (exit_status == nullptr || in_fd < 0 || out_fd < 0) return GAPCOVER_ERROR_ARGUMENT;
  // The host's descriptors are only lent: their pipes keep their sizes, and a closed pipe is
  // a write error to report, never the host's end.
  const gapcover::sigpipe_hold hold;
  if (const int e = temp_dir_problem(options); e != 0) {
    if (err_fd >= 0) {
      const int err_to = err_fd;
      gapcover::report(gapcover::fd_sink(&err_to),
                       gapcover::invalid_temp_directory(options->temp_dir, e));
    }
    *exit_status = 1;
    return GAPCOVER_OK;
  }
  *exit_status = run_on_descriptors(in_fd, out_fd, err_fd, options, false);
  return GAPCOVER_OK;
}

int gapcover_solve(const int32_t* coordinates, size_t n, const gapcover_options* options,
                   gapcover_result* result) {
  return gapcover_solve_cancellable(coordinates, n, options, result, nullptr);
}

int gapcover_solve_cancellable(const int32_t* coordinates, size_t n,
                               const gapcover_options* options, gapcover_result* result,
                               const volatile int* cancel) {
  if (result == nullptr || (coordinates == nullptr && n > 0) ||
      (result->gaps == nullptr && result->gaps_room > 0) || result->gaps_room > SIZE_MAX / 2) {
    return GAPCOVER_ERROR_ARGUMENT;
  }
  if (n > static_cast<size_t>(INT32_MAX)) return GAPCOVER_ERROR_TOO_MANY;
  if (temp_dir_problem(options) != 0) return GAPCOVER_ERROR_TEMP_FILE;
  gapcover::solve_request rq;
  rq.coordinates = {coordinates, n};
  if (result->sorted != nullptr) rq.sorted = {result->sorted, n};
  if (result->totals != nullptr) rq.totals = {result->totals, n + 1};
  rq.on_totals = result->on_totals;
  rq.totals_context = result->totals_context;
  rq.cover = result->cover != 0;
  if (rq.cover && result->gaps != nullptr) rq.gaps = {result->gaps, 2 * result->gaps_room};
  rq.on_gaps = result->on_gaps;
  rq.gaps_context = result->gaps_context;
  gapcover::run_options o = run_options_of(options);
  o.cancel = gapcover::stop_flag(cancel);
  const gapcover::solve_result r = gapcover::solve(rq, o);
  result->least_total = r.least_total;
  result->gap_count = r.gap_count;
  return code_of(r);
}

int gapcover_parse_size(const char* text, uint64_t* bytes) {
  if (text == nullptr || bytes == nullptr) return GAPCOVER_ERROR_ARGUMENT;
  const gapcover::buffer_size size = gapcover::parse_buffer_size(text, gapcover::physical_memory());
  if (size.error != gapcover::buffer_size::fault::none) return GAPCOVER_ERROR_ARGUMENT;
  *bytes = size.bytes;
  return GAPCOVER_OK;
}

}  // extern "C"
