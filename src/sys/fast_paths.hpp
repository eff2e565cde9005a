// Whether this build takes its fast paths. Off only in the baseline build that the
// benchmark measures them against (GAPCOVER_NO_FAST_PATHS): comparisons for the sort, one
// table for the store, the text a byte at a time, no huge pages and no larger pipes. The one
// place that reads the macro; the code tests the constant, so both forms always compile.
#pragma once

namespace gapcover {

#ifdef GAPCOVER_NO_FAST_PATHS
inline constexpr bool fast_paths = false;
#else
inline constexpr bool fast_paths = true;
#endif

}  // namespace gapcover
