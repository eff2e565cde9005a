// Fuzz target for a whole run on an in-memory input, on each path of the text's vector steps
// in turn: checks what must always hold of the three lines, and for up to 12 coordinates the answer
// against a search of every choice of gaps; then the same input with --cover, whose gaps must add
// up to the answer and, for up to 12 coordinates, be the cover the search chooses. One input in
// four also runs on four threads, read in turn and by offset and kept in sorted runs in a
// temporary file, each against the one-thread run.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "least_cover.hpp"
#include "run/run.hpp"
#include "sys/memory.hpp"
#include "sys/pool.hpp"
#include "test_support.hpp"

namespace {

// Larger counts make a case slow (their missing coordinates are all written) and add little.
constexpr std::int64_t kMaxCount = 5000;
constexpr std::size_t kMaxSearched = 12;

[[noreturn]] void fail(const std::string& input, const char* what) {
  std::fprintf(stderr, "input \"%s\": %s\n", input.c_str(), what);
  std::abort();
}

// The values of a line in which each value is followed by one space.
bool parse_spaced(std::string_view line, std::vector<std::int64_t>& out) {
  while (!line.empty()) {
    std::int64_t v;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), v);
    if (ec != std::errc() || end == line.data() + line.size() || *end != ' ') return false;
    out.push_back(v);
    line.remove_prefix(static_cast<std::size_t>(end - line.data()) + 1);
  }
  return true;
}

// Runs input with --cover: for n >= 2 coordinates (sorted, as line 1 showed them) its gaps
// are a cover, in ascending order, and add up to answer.
void check_cover(const std::string& input, const std::vector<std::int32_t>& a,
                 std::int64_t answer) {
  gapcover::testing::memory_source src{input};
  gapcover::testing::string_sink out, err;
  const gapcover::run_result r =
      gapcover::run(src.source(), out.sink(), err.sink(), {gapcover::output_mode::cover});
  const std::size_t n = a.size();
  if (n < 2) {
    if (!out.text.empty() || r.status != (n == 1 ? 1 : 0)) fail(input, "--cover of n < 2");
    return;
  }
  if (r.status != 0) fail(input, "--cover failed");
  std::vector<std::pair<std::int32_t, std::int32_t>> gaps;
  std::istringstream lines(out.text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::int64_t> ends;
    if (!parse_spaced(line + " ", ends) || ends.size() != 2)
      fail(input, "a cover line is not two values");
    gaps.emplace_back(static_cast<std::int32_t>(ends[0]), static_cast<std::int32_t>(ends[1]));
  }
  if (!gapcover::testing::is_valid_cover(a, gaps)) fail(input, "the gaps are not a cover");
  std::int64_t total = 0;
  for (const auto& [left, right] : gaps) total += std::int64_t{right} - left;
  if (total != answer) fail(input, "the cover's gaps do not add up to the answer");
  if (n <= kMaxSearched && gaps != gapcover::testing::best_cover_by_search(a)) {
    fail(input, "not the chosen cover");
  }
}

// Four workers, kept for the whole fuzzing run.
gapcover::worker_pool& four_workers() {
  static gapcover::mapped<gapcover::worker_pool> pool;
  if (!pool) {
    if (!pool.allocate()) std::abort();
    pool->start(4);
  }
  return *pool;
}

// Runs input on four threads with blocks and jobs of a few bytes and values, chosen by the
// input's own bytes, served a few bytes a read: everything must be as the one-thread run had it.
void check_threads(const std::string& input, const std::string& out_text,
                   const std::string& err_text, int status, std::int64_t consumed) {
  const std::size_t seed = std::hash<std::string>{}(input);
  gapcover::run_options options;
  options.threads = 4;
  gapcover::run_tuning tuning;
  tuning.block_bytes = 1 + seed % 48;
  tuning.job_values = 1 + (seed >> 8) % 8;
  tuning.pool = &four_workers();
  gapcover::testing::memory_source src{input, 1 + (seed >> 16) % 7};
  gapcover::testing::string_sink out, err;
  const gapcover::run_result r =
      gapcover::run(src.source(), out.sink(), err.sink(), options, tuning);
  const std::int64_t taken =
      static_cast<std::int64_t>(src.pos) - static_cast<std::int64_t>(r.unread);
  if (out.text != out_text) fail(input, "four threads wrote other output than one");
  if (err.text != err_text) fail(input, "four threads said other than one");
  if (r.status != status) fail(input, "four threads ended with another status than one");
  if (taken != consumed) fail(input, "four threads consumed other bytes than one");

  // The same with the values kept in sorted runs of a few values in a temporary file and
  // merged in ranges of a few.
  gapcover::run_tuning spilling = tuning;
  spilling.run_values = 1 + (seed >> 32) % 9;
  spilling.range_values = 1 + (seed >> 36) % 16;
  gapcover::testing::memory_source spilled_src{input, 1 + (seed >> 16) % 7};
  gapcover::testing::string_sink spilled_out, spilled_err;
  const gapcover::run_result k = gapcover::run(spilled_src.source(), spilled_out.sink(),
                                               spilled_err.sink(), options, spilling);
  if (spilled_out.text != out_text || spilled_err.text != err_text || k.status != status ||
      static_cast<std::int64_t>(spilled_src.pos) - static_cast<std::int64_t>(k.unread) !=
          consumed) {
    fail(input, "runs kept in a temporary file gave other output, messages or bytes");
  }

  // The same input as a file read by offset, told a size it had before its last bytes came
  // (it grew), or with one read failing once at a chosen byte: the answer of one thread, or,
  // for the failure, a read error and nothing else.
  gapcover::testing::memory_file file{input, input.size()};
  const bool failing = (seed >> 24) % 2 != 0;
  if (!failing) {
    file.size -= (seed >> 25) % (input.size() + 1);
  } else {
    file.fail_at = (seed >> 25) % (input.size() + 1);
    file.once = true;
  }
  gapcover::input_facts known;
  known.at = file.source();
  known.bytes = file.size;
  gapcover::testing::memory_source by_offset{input, 1 + (seed >> 16) % 7};
  gapcover::testing::string_sink file_out, file_err;
  const gapcover::run_result f =
      gapcover::run(by_offset.source(), file_out.sink(), file_err.sink(), options, tuning, known);
  const bool failed = f.status == 1 && file_out.text.empty() &&
                      file_err.text == "gapcover: read error: Input/output error\n";
  if (failing && failed) return;
  if (file_out.text != out_text || file_err.text != err_text || f.status != status) {
    fail(input, "a file read by offset gave other output, messages or status than one thread");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  {
    std::istringstream in(input);
    std::int64_t count = 0;
    if (in >> count && count > kMaxCount) return 0;
  }
  // Each input runs on one path of the text's vector steps and its threaded run on the next,
  // so that the paths are checked against each other as well as against what must hold. The
  // choices follow the input's bytes, so a saved input replays the same way.
  const std::size_t seed = std::hash<std::string>{}(input);
  const auto paths = gapcover::text_paths();
  gapcover::use_text_path(paths[seed % paths.size()]);
  gapcover::testing::memory_source src{input};
  gapcover::testing::string_sink out, err;
  const gapcover::run_result r = gapcover::run(src.source(), out.sink(), err.sink());
  // One input in four runs on threads as well: a threaded run costs several times a plain
  // one, and the fuzzer learns more from more inputs.
  if ((seed >> 40) % 4 == 0) {
    gapcover::use_text_path(paths[(seed + 1) % paths.size()]);
    check_threads(input, out.text, err.text, r.status,
                  static_cast<std::int64_t>(src.pos) - static_cast<std::int64_t>(r.unread));
    gapcover::use_text_path(paths[seed % paths.size()]);
  }
  if (r.status != 0) {
    if (!out.text.empty()) fail(input, "a refused run wrote to standard output");
    if (err.text.empty()) fail(input, "a refused run said nothing");
    return 0;
  }

  // Three lines, each ended by a line feed.
  std::vector<std::string_view> lines;
  std::string_view text = out.text;
  for (std::size_t nl; (nl = text.find('\n')) != std::string_view::npos;) {
    lines.push_back(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
  if (lines.size() != 3 || !text.empty()) fail(input, "not three lines");
  std::vector<std::int64_t> a, b;
  if (!parse_spaced(lines[0], a)) fail(input, "line 1 is not values each followed by a space");
  if (!parse_spaced(lines[1], b)) fail(input, "line 2 is not values each followed by a space");
  const std::size_t n = a.size();
  for (std::size_t i = 1; i < n; ++i) {
    if (a[i - 1] > a[i]) fail(input, "line 1 is not ascending");
  }
  if (b.size() != n + 1 || b[0] != 0 || (n >= 1 && b[1] != 3000000)) {
    fail(input, "line 2 does not start 0 3000000 or has not n + 1 values");
  }
  if (lines[2] != std::to_string(b.back())) fail(input, "line 3 is not the last total");
  for (std::size_t i = 2; i <= n; ++i) {
    if (b[i] < 0 || b[i] > a[n - 1] - a[0]) fail(input, "a total outside 0 .. last - first");
  }
  const std::vector<std::int32_t> coordinates(a.begin(), a.end());
  if (n >= 2 && n <= kMaxSearched) {
    if (b[n] != gapcover::testing::least_cover_by_search(coordinates)) {
      fail(input, "the answer is not the least cover");
    }
  }
  check_cover(input, coordinates, b.back());
  return 0;
}
