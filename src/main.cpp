// gapcover: reads a count and that many coordinates, writes them sorted, the table of running
// totals, and the least total length of gaps that covers every coordinate.
#include <unistd.h>

#include <algorithm>

#include "cli/cli.hpp"
#include "run/run.hpp"
#include "sys/cpus.hpp"
#include "sys/fast_paths.hpp"
#include "sys/files.hpp"
#include "sys/io.hpp"

int main(int argc, char** argv) {
  gapcover::hold_standard_descriptors();
  static const int in_fd = STDIN_FILENO;
  static const int out_fd = STDOUT_FILENO;
  static const int err_fd = STDERR_FILENO;
  const auto out = gapcover::fd_sink(&out_fd);
  const auto err = gapcover::fd_sink(&err_fd);

  const gapcover::cli_request request = gapcover::parse_args(argc, argv);
  switch (request.action) {
    case gapcover::cli_action::help:
      return gapcover::print_text(out, err, gapcover::help_text());
    case gapcover::cli_action::version:
      return gapcover::print_text(out, err, gapcover::version_text());
    case gapcover::cli_action::refuse:
      gapcover::report(err, request.error);
      return 1;
    case gapcover::cli_action::run:
      break;
  }
  if constexpr (gapcover::fast_paths) {
    // 1 MiB: the most an unprivileged process may ask for by default, the writer's block and
    // the threads' block of input, so that one read or write moves a whole block.
    gapcover::enlarge_pipe(out_fd, 1 << 20);
    gapcover::enlarge_pipe(in_fd, 1 << 20);
  }
  gapcover::run_options options = request.options;
  // Never more workers than CPUs: more only take turns on them, at a cost.
  const unsigned cpus = gapcover::available_cpus();
  options.threads = request.threads != 0 ? std::min(request.threads, cpus) : cpus;
  options.input_bytes = gapcover::bytes_left(in_fd);
  if (options.input_bytes > 0) {
    // A file or a block device: the threads read it by offset, from where it stands now.
    options.input_at = gapcover::fd_positioned_source(&in_fd);
    options.input_offset = static_cast<std::uint64_t>(::lseek(in_fd, 0, SEEK_CUR));
  }
  options.seekable_fd = in_fd;
  options.progress = gapcover::progress_for(request.progress, ::isatty(err_fd) == 1);
  options.output_on_terminal = ::isatty(out_fd) == 1;
  return gapcover::run(gapcover::fd_source(&in_fd), out, err, options).status;
}
