// A whole run of the library on text in memory, as the differential tests compare runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "run/run.hpp"
#include "test_support.hpp"

namespace gapcover::testing {

// The step through a long table of runs: every case, or in a sanitizer's build every
// `sanitized`-th, since every run maps and unmaps memory and starts threads, which the
// sanitizers make slow.
constexpr std::size_t case_step([[maybe_unused]] std::size_t sanitized) {
#ifdef GAPCOVER_SANITIZED
  return sanitized;
#else
  return 1;
#endif
}

struct outcome {
  std::string out;
  std::string err;
  int status;
  std::int64_t consumed;  // bytes the run consumed: taken from the source, less those unread
  bool operator==(const outcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const outcome& o) {
  return os << "status " << o.status << ", consumed " << o.consumed << ", err \"" << o.err
            << "\", out (" << o.out.size() << " bytes) \"" << o.out.substr(0, 200) << "\"";
}

// A run's options and the tests' tuning of it.
struct run_setup {
  run_options options;
  run_tuning tuning;
  input_facts input;
};

// Runs on input served `chunk` bytes a read at most; a read at its end fails with
// fail_at_end when that is not 0.
inline outcome run_on(const std::string& input, const run_setup& setup,
                      std::size_t chunk = SIZE_MAX, int fail_at_end = 0) {
  memory_source src{input, chunk};
  src.fail_at_end = fail_at_end;
  string_sink out, err;
  const run_result r =
      run(src.source(), out.sink(), err.sink(), setup.options, setup.tuning, setup.input);
  return {out.text, err.text, r.status,
          static_cast<std::int64_t>(src.pos) - static_cast<std::int64_t>(r.unread)};
}

}  // namespace gapcover::testing
