// The command line: --help and --version; every other argument is ignored.
#pragma once

#include <string_view>

#include "io.hpp"

namespace gapcover {

enum class cli_action { run, help, version };

// The first of --help and --version among argv[1..argc), or run when neither is there.
cli_action parse_args(int argc, const char* const* argv);

// The texts that --help and --version print.
std::string_view help_text();
std::string_view version_text();

// Writes text to out; on failure reports "gapcover: write error: ..." to err. Returns the exit
// status: 0, or 1 after a failed write.
int print_text(byte_sink out, byte_sink err, std::string_view text);

}  // namespace gapcover
