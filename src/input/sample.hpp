// A sample of the values of a file read by offset, from windows spread evenly over it, so
// that where the values are kept can be laid out before any of them is taken in order: the
// first values alone would lay out a sorted input, or one whose first values differ from the
// rest, for a narrow range of its keys.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input/parallel_input.hpp"

namespace gapcover {

// Windows the sample reads, and bytes each: 256 KiB in all, which a 10^7 input's 110 MB
// read by offset does not notice. The first window lies 1/128 of the way in, past the first
// values of a large file.
inline constexpr std::size_t kSampleWindows = 64;
inline constexpr std::size_t kSampleWindowBytes = 4096;
// Values a sample holds at most.
inline constexpr std::size_t kSampleCapacity = kSampleWindows * (kSampleWindowBytes / 2 + 1);

// Of the sample's values, ordered, each end loses 1/kSampleTrim: the first 65,536 of 10^7
// spread over all 32 bits and the rest in 0..999 fill one window of 64 with wide values,
// which made the range of all of them, and one bucket held nearly every value.
inline constexpr std::size_t kSampleTrim = 100;

// Reads the windows of [file.begin, file.end) and writes to out (room for kSampleCapacity
// values) the clean numbers that lie whole in each, less the lowest and the highest
// hundredth, in no order. Returns how many: 0 for a file smaller than the windows' bytes,
// when reading or the memory for it fails, or when none holds a number.
std::size_t sample_file(const file_region& file, std::int32_t* out);

}  // namespace gapcover
