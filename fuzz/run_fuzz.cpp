// Fuzz target for a whole run on an in-memory input: checks what must always hold of the three
// lines, and for up to 12 coordinates the answer against a search of every choice of gaps.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "least_cover.hpp"
#include "run.hpp"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  {
    std::istringstream in(input);
    std::int64_t count = 0;
    if (in >> count && count > kMaxCount) return 0;
  }
  gapcover::testing::memory_source src{input};
  gapcover::testing::string_sink out, err;
  const gapcover::run_result r = gapcover::run(src.source(), out.sink(), err.sink());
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
  if (n >= 2 && n <= kMaxSearched) {
    const std::vector<std::int32_t> coordinates(a.begin(), a.end());
    if (b[n] != gapcover::testing::least_cover_by_search(coordinates)) {
      fail(input, "the answer is not the least cover");
    }
  }
  return 0;
}
