// gapcover: reads a count and that many coordinates, writes them sorted, the table of running
// totals, and the least total length of gaps that covers every coordinate. The command line
// is its arguments read into the library's options, and the library's stream run.
#include <unistd.h>

#include "api/command.hpp"
#include "cli/cli.hpp"
#include "gapcover.h"
#include "sys/files.hpp"
#include "sys/io.hpp"

int main(int argc, char** argv) {
  gapcover::hold_standard_descriptors();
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
  gapcover_options options;
  gapcover_options_init(&options);
  options.threads = request.threads;
  options.memory_budget = request.options.memory_budget;
  options.temp_dir = request.options.temp_dir;
  options.cover = request.options.mode == gapcover::output_mode::cover;
  options.progress = request.progress == gapcover::progress_choice::on    ? 1
                     : request.progress == gapcover::progress_choice::off ? 0
                                                                          : -1;
  return gapcover::run_standard_streams(options);
}
