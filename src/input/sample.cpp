#include "input/sample.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sys/memory.hpp"
#include "text/block_parser.hpp"
#include "text/reader.hpp"

namespace gapcover {

std::size_t sample_file(const file_region& file, std::int32_t* out) {
  const std::uint64_t size = file.end - file.begin;
  if (file.end <= file.begin || size < kSampleWindows * kSampleWindowBytes) return 0;
  mapped_bytes buffer;
  if (!buffer.allocate(kSampleWindowBytes + block_padding)) return 0;
  char* const t = static_cast<char*>(buffer.data());
  std::size_t n = 0;
  for (std::size_t k = 0; k < kSampleWindows; ++k) {
    // Window k is centred (k + 1/2) / kSampleWindows of the way in.
    const std::uint64_t at =
        file.begin + (2 * k + 1) * size / (2 * kSampleWindows) - kSampleWindowBytes / 2;
    // A window cut short by the end or a failure is sampled as far as it was read; reading
    // the file proper meets the failure again.
    const std::size_t got = read_all_at(file.src, t, kSampleWindowBytes, at);
    // The whole tokens: from just after the first white space to the last.
    std::size_t first = 0, last = got;
    while (first < got && !reader::white_space(t[first])) ++first;
    while (last > first && !reader::white_space(t[last - 1])) --last;
    if (last <= first + 1) continue;
    std::memset(t + last, ' ', block_padding);
    n += parse_block(t + first + 1, last - first - 1, out + n).values;
  }
  // The lowest and the highest hundredth go: a few values far from the rest, as a file's
  // first lines can be, would otherwise set the range.
  if (n == 0) return 0;
  const std::size_t cut = n / kSampleTrim;
  std::nth_element(out, out + cut, out + n);
  std::nth_element(out + cut, out + (n - 1 - cut), out + n);
  std::memmove(out, out + cut, (n - 2 * cut) * sizeof *out);
  return n - 2 * cut;
}

}  // namespace gapcover
