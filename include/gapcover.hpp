// The C++ interface of libgapcover: the C interface (gapcover.h) with std::span in and out,
// exceptions for its error codes, and lambdas for its callbacks. Header only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <stdexcept>
#include <string_view>

#include "gapcover.h"

namespace gapcover {

// An error code of the C interface.
class error : public std::runtime_error {
 public:
  explicit error(int code) : std::runtime_error(gapcover_error_message(code)), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// As gapcover_options, with its defaults.
struct options {
  unsigned threads = 0;
  std::uint64_t memory_budget = 0;
  const char* temp_dir = nullptr;
  bool cover = false;  // the stream run only
  int progress = 0;    // the stream run only: 1 on, 0 off, -1 on a terminal
  // The in-memory run only: cancelled once *cancel is not 0 (error GAPCOVER_ERROR_CANCELLED),
  // as gapcover_solve_cancellable.
  const volatile int* cancel = nullptr;

  gapcover_options c() const {
    gapcover_options o;
    gapcover_options_init(&o);
    o.threads = threads;
    o.memory_budget = memory_budget;
    o.temp_dir = temp_dir;
    o.cover = cover ? 1 : 0;
    o.progress = progress;
    return o;
  }
};

inline unsigned version_number() noexcept {
  return gapcover_version_number();
}
inline std::string_view version_string() noexcept {
  return gapcover_version_string();
}

// As gapcover_run_fd: returns the command line's exit status.
inline int run_fd(int in_fd, int out_fd, int err_fd, const options& o = {}) {
  const gapcover_options c = o.c();
  int status = 1;
  if (const int e = gapcover_run_fd(in_fd, out_fd, err_fd, &c, &status); e != GAPCOVER_OK) {
    throw error(e);
  }
  return status;
}

// What solve() fills in, as gapcover_result: each span empty for what is not wanted.
struct outputs {
  std::span<std::int32_t> sorted;   // coordinates.size() values; may be the coordinates
  std::span<std::uint64_t> totals;  // coordinates.size() + 1 values
  bool cover = false;               // find the least cover's gaps
  std::span<std::int32_t> gaps;     // two ends a gap
};

struct result {
  std::uint64_t least_total = 0;
  std::size_t gap_count = 0;
};

namespace detail {
inline void check_sizes(std::size_t n, const outputs& out) {
  if ((!out.sorted.empty() && out.sorted.size() != n) ||
      (!out.totals.empty() && out.totals.size() != n + 1)) {
    throw error(GAPCOVER_ERROR_ARGUMENT);
  }
}
inline gapcover_result c_result(const outputs& out) {
  gapcover_result r{};
  r.sorted = out.sorted.empty() ? nullptr : out.sorted.data();
  r.totals = out.totals.empty() ? nullptr : out.totals.data();
  r.cover = out.cover ? 1 : 0;
  r.gaps = out.gaps.empty() ? nullptr : out.gaps.data();
  r.gaps_room = out.gaps.size() / 2;
  return r;
}
// A callback of the C interface that calls F, and keeps an exception it throws for the
// caller, stopping the run.
template <class F>
struct trampoline {
  F& f;
  std::exception_ptr thrown;
  static constexpr int kThrew = -1;
};
inline constexpr int kStopped = -2;  // a callback of the C++ interface returned false
}  // namespace detail

// Sorts `coordinates` into out.sorted (which may be the very same memory) and fills in what
// `out` asks for; returns the least total (line 3) and the cover's gap count. Throws error.
inline result solve(std::span<const std::int32_t> coordinates, const outputs& out,
                    const options& o = {}) {
  detail::check_sizes(coordinates.size(), out);
  const gapcover_options c = o.c();
  gapcover_result r = detail::c_result(out);
  if (const int e =
          gapcover_solve_cancellable(coordinates.data(), coordinates.size(), &c, &r, o.cancel);
      e != 0) {
    throw error(e);
  }
  return {r.least_total, r.gap_count};
}

// Sorts `coordinates` in place and returns the least total.
inline std::uint64_t solve(std::span<std::int32_t> coordinates, const options& o = {}) {
  return solve(std::span<const std::int32_t>(coordinates), outputs{coordinates, {}, false, {}}, o)
      .least_total;
}

// Sorts `coordinates` into out.sorted when given and hands the running totals b[first, first +
// k) to each_total(first, std::span<const std::uint64_t>(.., k)) in pieces; it returns true
// to go on, false to stop (the walk then returns 0). Returns the least total; rethrows what
// each_total throws.
template <class F>
std::uint64_t for_each_total(std::span<const std::int32_t> coordinates, F each_total,
                             const outputs& out = {}, const options& o = {}) {
  detail::check_sizes(coordinates.size(), out);
  detail::trampoline<F> t{each_total, nullptr};
  gapcover_result r = detail::c_result(out);
  r.totals_context = &t;
  r.on_totals = [](void* ctx, std::uint64_t first, const std::uint64_t* totals,
                   std::size_t count) -> int {
    auto& self = *static_cast<detail::trampoline<F>*>(ctx);
    try {
      return self.f(first, std::span<const std::uint64_t>(totals, count)) ? 0 : detail::kStopped;
    } catch (...) {
      self.thrown = std::current_exception();
      return detail::trampoline<F>::kThrew;
    }
  };
  const gapcover_options c = o.c();
  const int e =
      gapcover_solve_cancellable(coordinates.data(), coordinates.size(), &c, &r, o.cancel);
  if (t.thrown) std::rethrow_exception(t.thrown);
  if (e > 0) throw error(e);
  return e == 0 ? r.least_total : 0;
}

}  // namespace gapcover
