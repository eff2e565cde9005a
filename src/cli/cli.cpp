/*
 * Turns argv into one cli_request and supplies the texts that need no run. parse_args walks the
 * arguments once, left to right: value_of looks for an option with a value and may consume the
 * next argument too, take_value checks that value and stores it, and what is left is compared with
 * the plain flags. The first refusal puts its message in the request, but the walk goes on,
 * because a later --help or --version still wins. A refusal is not printed here; the caller finds
 * it in the request's action and error.
 */
#include "cli/cli.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "sys/memory_budget.hpp"
#include "sys/temp_file.hpp"
#include "text/buffer_size.hpp"
#include "text/diagnostics.hpp"

namespace gapcover {

namespace {

// The options that take no value.
enum class flag { help, version, cover, progress, no_progress };

// Names are compared whole, so an abbreviation such as --prog matches nothing and is ignored like
// any unknown argument.
struct known_flag {
  std::string_view name;
  flag which;
};

// A flag added here also needs its own branch in parse_args: the last branch there takes whatever
// is not --help for --version.
constexpr known_flag kFlags[] = {
    {"--help", flag::help},         {"--version", flag::version},         {"--cover", flag::cover},
    {"--progress", flag::progress}, {"--no-progress", flag::no_progress},
};

}  // namespace

namespace {

// Refuses a thread count written as `value`: a whole number from 1 to max_workers is taken.
bool parse_threads(std::string_view value, cli_request& request) {
  unsigned long long n = 0;
  // An empty value, as in `--threads=`, has no digit to fail the loop, so it is ruled out here.
  bool digits = !value.empty();
  for (const char c : value) {
    if (c < '0' || c > '9') {
      digits = false;
      break;
    }
    // The count sticks at max_workers + 1, so a very long number cannot overflow and wrap back
    // into the accepted range; a further digit multiplies it by ten and it is cut to the same
    // value again.
    n = std::min<unsigned long long>(n * 10 + static_cast<unsigned>(c - '0'), max_workers + 1ull);
  }
  if (!digits || n == 0 || n > max_workers) {
    request.error << "gapcover: invalid thread count ";
    quote_argument(request.error, value);
    request.error << ": it must be a whole number from 1 to " << std::int64_t{max_workers};
    return false;
  }
  request.threads = static_cast<unsigned>(n);
  return true;
}

// The options that take a value.
enum class valued { none, threads, buffer_size, temp_dir };

// `what` completes the message "option ... needs ...", so it carries its own article.
struct known_valued {
  std::string_view short_name, long_name, what;
  valued which;
};

// The first match wins, so no short name may be the beginning of another. A new entry needs a case
// in take_value as well.
constexpr known_valued kValued[] = {
    {"-j", "--threads", "a thread count", valued::threads},
    {"-S", "--buffer-size", "a size", valued::buffer_size},
    {"-T", "--temporary-directory", "a directory", valued::temp_dir},
};

// An option that takes a value, as `-X V`, `-XV`, `--long=V` or `--long V`.
struct option_value {
  // While this is none, the argument was no option of this kind and the other fields mean nothing.
  valued which = valued::none;
  std::string_view name;  // as the option's messages name it
  std::string_view what;
  std::string_view value;
  const char* c_value = nullptr;  // the value as a C string, within argv
  bool missing = false;           // the last argument, with no value after it
};

// Reads the option at argv[i], taking the argument after it as its value where it has none
// of its own (then i moves on to it).
option_value value_of(std::string_view arg, int& i, int argc, const char* const* argv) {
  option_value v;
  for (const known_valued& k : kValued) {
    // Anything that begins with the short name counts, so `-jobs` is -j with the value "obs" and
    // is refused as a thread count. The long name must stand alone or be followed by `=`;
    // `--threadsafe` is therefore unknown and ignored.
    const bool short_form = arg.rfind(k.short_name, 0) == 0;
    const bool long_form =
        arg == k.long_name || (arg.rfind(k.long_name, 0) == 0 && arg.size() > k.long_name.size() &&
                               arg[k.long_name.size()] == '=');
    if (!short_form && !long_form) continue;
    v.which = k.which;
    v.name = short_form ? k.short_name : k.long_name;
    v.what = k.what;
    // Where an attached value would start: 2 for `-j4`, and 10 for `--threads=4`, one past the
    // equals sign.
    const std::size_t own = short_form ? k.short_name.size() : k.long_name.size() + 1;
    // The second test catches `--threads=`, whose length is exactly 10: its value is empty and the
    // next argument stays untouched. A bare `--threads` has length 9 and goes on to the next
    // branch.
    if (arg.size() > own || (long_form && arg.size() == own)) {
      v.value = arg.substr(own);
      // An attached value runs to the end of its argument, so this pointer into argv ends with the
      // argument's own null.
      v.c_value = argv[i] + own;
    } else if (i + 1 < argc) {
      // The next argument is taken whatever it looks like: in `-T --help` the second word is a
      // directory name, and even `--` is consumed as a value.
      v.value = argv[++i];
      v.c_value = argv[i];
    } else {
      v.missing = true;
    }
    return v;
  }
  return v;
}

// Takes a valued option's value into request, or refuses it as written.
template <class Refuse>
void take_value(const option_value& v, cli_request& request, Refuse& refuse) {
  // Called only while nothing has been refused; parse_args skips it afterwards.
  switch (v.which) {
    case valued::none:
      return;
    case valued::threads: {
      // parse_threads writes its message straight into the request it is given, so it gets a
      // scratch one, and the real error is set only through refuse.
      cli_request attempt;
      if (parse_threads(v.value, attempt)) {
        request.threads = attempt.threads;
      } else {
        refuse([&] { request.error = attempt.error; });
      }
      return;
    }
    case valued::buffer_size:
      // Declared in the condition, `size` is still in scope in the else branch, where its fault
      // picks the message.
      if (const buffer_size size = parse_buffer_size(v.value, physical_memory());
          size.error == buffer_size::fault::none) {
        // Of several sizes the largest, as sort(1) takes them, whatever their order.
        request.options.memory_budget = std::max(request.options.memory_budget, size.bytes);
      } else {
        refuse([&] {
          request.error << "gapcover: invalid buffer size ";
          quote_argument(request.error, v.value);
          request.error << (size.error == buffer_size::fault::too_large
                                ? ": too large"
                                : ": it must be a whole number with an optional suffix "
                                  "b, K, M, G, T or %");
        });
      }
      return;
    case valued::temp_dir:
      // The directory is tried while the arguments are read, so a bad one is refused before any
      // input is. Of several good ones the last holds, unlike sizes.
      if (const int e = temp_directory_problem(v.c_value); e != 0) {
        refuse([&] { request.error = invalid_temp_directory(v.value, e); });
      } else {
        request.options.temp_dir = v.c_value;
      }
      return;
  }
}

}  // namespace

cli_request parse_args(int argc, const char* const* argv) {
  cli_request request;
  cli_action shown = cli_action::run;  // the first of --help and --version
  bool refused = false;
  // Records the first refusal only; later ones are not looked at.
  const auto refuse = [&](auto&& say) {
    // say() runs at once or not at all, so the lambdas passed in may capture locals by reference.
    if (refused) return;
    refused = true;
    say();
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    // -j N, -jN, --threads=N, --threads N, and so -S and -T.
    const option_value v = value_of(arg, i, argc, argv);
    if (v.which != valued::none) {
      // This can only be the last argument, since otherwise value_of would have taken the one
      // after it.
      if (v.missing) {
        refuse([&] { request.error << "gapcover: option " << v.name << " needs " << v.what; });
      } else if (!refused) {
        take_value(v, request, refuse);
      }
      continue;
    }
    // Without an equals sign find gives npos and the name is the whole argument. `--cover=yes`
    // yields `--cover`, and the difference in length below shows that a value was attached.
    const std::string_view name = arg.substr(0, arg.find('='));
    for (const known_flag& f : kFlags) {
      if (name != f.name) continue;
      if (name.size() != arg.size()) {
        refuse([&] {
          request.error << "gapcover: option " << f.name << " takes no value (found ";
          quote_argument(request.error, arg);
          request.error << ")";
        });
      } else if (f.which == flag::cover) {
        request.options.mode = output_mode::cover;
      } else if (f.which == flag::progress || f.which == flag::no_progress) {
        // The last one given holds.
        request.progress = f.which == flag::progress ? progress_choice::on : progress_choice::off;
      } else if (shown == cli_action::run) {
        shown = f.which == flag::help ? cli_action::help : cli_action::version;
      }
    }
  }
  // The order of these tests is the precedence: `-j 0 --help` prints the help although the count
  // was refused, and its message stays unused in error.
  request.action = shown != cli_action::run ? shown
                   : refused                ? cli_action::refuse
                                            : cli_action::run;
  return request;
}

// Written by hand, so a change to the option tables or to a default must be repeated here. In the
// example the sorted gaps are 9, 1 and 9; the last total is the smaller of the two before it, 9
// and 10, plus the last gap: 18. The space before the line ends there is part of the real output.
std::string_view help_text() {
  return "Usage: gapcover [OPTION]... < INPUT\n"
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
         "      --cover                write the gaps of one least cover instead, one a\n"
         "                             line: left right\n"
         "  -j, --threads=N            use up to N threads, never more than the CPUs this\n"
         "                             process may use (default: all of them)\n"
         "  -S, --buffer-size=SIZE     use about SIZE of memory for the coordinates:\n"
         "                             past it, sorted runs go to temporary files and\n"
         "                             are merged (SIZE: a number with a suffix b, K,\n"
         "                             M, G, T, or % of physical memory; K when none;\n"
         "                             default: 3/4 of what this process may use)\n"
         "  -T, --temporary-directory=DIR\n"
         "                             put temporary files in DIR (default: $TMPDIR,\n"
         "                             else /tmp); they have no name and vanish with\n"
         "                             the process\n"
         "      --progress             show the stage, the coordinates and bytes so far\n"
         "                             and the rate on standard error once a run has\n"
         "                             lasted a second (by default only when it is a\n"
         "                             terminal and standard input is not; otherwise a\n"
         "                             line a second)\n"
         "      --no-progress          never show it\n"
         "      --help                 print this text and exit\n"
         "      --version              print the version and exit\n"
         "      --                     end the options; what follows is ignored\n"
         "Other arguments are ignored. Options may come in any order.\n"
         "\n"
         "With --cover, the gaps come in ascending order. Of several covers with the least\n"
         "total, gapcover writes the one with the fewest gaps, and of those the leftmost:\n"
         "the one whose first differing gap lies further left. One coordinate has no cover.\n"
         "\n"
         "Exit status: 0 on success (also after a warning); 1 when the count is negative or\n"
         "out of range, when an option has a bad value, when reading or writing fails, when\n"
         "memory runs out, when a temporary file fails, or when --cover is given a single\n"
         "coordinate.\n"
         "\n"
         "Example:\n"
         "  $ echo 4 20 1 11 10 | gapcover\n"
         "  1 10 11 20 \n"
         "  0 3000000 9 10 18 \n"
         "  18\n"
         "  $ echo 4 20 1 11 10 | gapcover --cover\n"
         "  1 10\n"
         "  11 20\n";
}

std::string_view version_text() {
  // The pieces are joined at compile time, which needs GAPCOVER_VERSION to be a string literal;
  // the view then stays valid for the whole program.
  return "gapcover " GAPCOVER_VERSION "\n";
}

int print_text(byte_sink out, byte_sink err, std::string_view text) {
  // A non-zero result is the error code for the message, which goes to the other sink because
  // `out` has just failed.
  if (const int e = write_all(out, text.data(), text.size()); e != 0) {
    report_io_error(err, "write", e);
    return 1;
  }
  return 0;
}

}  // namespace gapcover
