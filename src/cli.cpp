/*
 * Decides from the arguments whether to run or only to print a text, and does that printing.
 * parse_args yields the action; help_text and version_text supply what print_text writes to the
 * sink it is given. Nothing here keeps state between calls.
 */
#include "cli.hpp"

#include "diagnostics.hpp"

namespace gapcover {

// The search starts at 1 because argv[0] is the program's name. A match returns at once, so
// --version --help gives version and the rest is not read.
cli_action parse_args(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") return cli_action::help;
    if (arg == "--version") return cli_action::version;
  }
  return cli_action::run;
}

std::string_view help_text() {
  return "Usage: gapcover < INPUT\n"
         "\n"
         "Reads a count n and then n integer coordinates (32-bit, separated by white space)\n"
         "from standard input, sorts the coordinates and writes three lines:\n"
         "  1. the sorted coordinates, each followed by a space;\n"
         "  2. the running totals b[0] .. b[n], each followed by a space, where b[1] is the\n"
         "     marker 3000000 (one coordinate cannot be covered);\n"
         "  3. b[n]: the least total length of gaps between neighbouring coordinates to\n"
         "     choose so that every coordinate is an end of a chosen gap.\n"
         "Missing or malformed coordinates count as 0, with a warning on standard error.\n"
         "\n"
         "Options:\n"
         "  --help     print this text and exit\n"
         "  --version  print the version and exit\n"
         "Other arguments are ignored.\n"
         "\n"
         "Exit status: 0 on success (also after a warning); 1 when the count is negative or\n"
         "out of range, when reading or writing fails, or when memory runs out.\n"
         "\n"
         "Example:\n"
         "  $ echo 4 20 1 11 10 | gapcover\n"
         "  1 10 11 20 \n"
         "  0 3000000 9 10 18 \n"
         "  18\n";
}

std::string_view version_text() {
  // GAPCOVER_VERSION has to be a string literal, since it is joined to its neighbours at compile
  // time.
  return "gapcover " GAPCOVER_VERSION "\n";
}

int print_text(byte_sink out, byte_sink err, std::string_view text) {
  // A result other than 0 is the error number that the message is built from.
  if (const int e = write_all(out, text.data(), text.size()); e != 0) {
    report(err, io_error_message("write", e));
    return 1;
  }
  return 0;
}

}  // namespace gapcover
