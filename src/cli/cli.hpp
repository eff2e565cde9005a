// The command line: options in any order, `--` ends them, and every other argument is ignored.
#pragma once

#include <string_view>

#include "run/run.hpp"
#include "sys/io.hpp"
#include "sys/pool.hpp"
#include "text/diagnostics.hpp"

namespace gapcover {

enum class cli_action {
  run,      // run with the options given
  help,     // print the help text
  version,  // print the version
  refuse,   // a known option with a bad value: report error and exit 1, reading nothing
};

// Whether the status line of a long run is shown: as --progress and --no-progress say, or by
// default when standard error is a terminal.
enum class progress_choice { automatic, on, off };

struct cli_request {
  cli_action action = cli_action::run;
  run_options options;
  unsigned threads = 0;  // as -j gave it, or 0: every CPU this process may use
  progress_choice progress = progress_choice::automatic;
  message error;  // for refuse
};

// Reads argv[1..argc). The first of --help and --version before `--` wins over everything else;
// otherwise the first known option given a bad value is refused; otherwise the run takes the
// options given. Arguments gapcover does not know, and all after `--`, are ignored.
cli_request parse_args(int argc, const char* const* argv);

// The texts that --help and --version print.
std::string_view help_text();
std::string_view version_text();

// Writes text to out; on failure reports "gapcover: write error: ..." to err. Returns the exit
// status: 0, or 1 after a failed write.
int print_text(byte_sink out, byte_sink err, std::string_view text);

}  // namespace gapcover
