// The sorted coordinates of a run as one ascending sequence, walked a block at a time.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "store.hpp"

namespace gapcover {

// Output is formed a block of values at a time, with one check for room and for errors.
inline constexpr std::size_t block_values = 256;

// Sorted values kept as consecutive runs, wherever they are kept: walk(self, reverse, each,
// ctx) calls each(ctx, run) on the runs in ascending order (last to first when reverse),
// stopping early and returning false when each returns false.
struct run_list {
  bool (*walk)(const void* self, bool reverse,
               bool (*each)(void* ctx, std::span<const std::int32_t> run), void* ctx);
  const void* self;
  std::size_t size;  // values in all the runs

  // Calls f(run) as walk() does.
  template <bool Reverse, class F>
  bool for_each(F& f) const {
    return walk(
        self, Reverse,
        [](void* ctx, std::span<const std::int32_t> run) { return (*static_cast<F*>(ctx))(run); },
        &f);
  }
};

// The runs of a sorted coordinate_store.
inline run_list runs_of(const coordinate_store& store) {
  const auto walk = [](const void* self, bool reverse,
                       bool (*each)(void*, std::span<const std::int32_t>), void* ctx) {
    const auto& s = *static_cast<const coordinate_store*>(self);
    const auto f = [&](std::span<const std::int32_t> run) { return each(ctx, run); };
    return reverse ? s.for_each_run<true>(f) : s.for_each_run<false>(f);
  };
  return {walk, &store, store.size()};
}

// The coordinates in ascending order: the sorted values with `zeros` more zeros among them,
// which stand for coordinates that the input did not give.
struct sequence {
  run_list runs;
  std::int64_t zeros;

  std::int64_t size() const { return static_cast<std::int64_t>(runs.size) + zeros; }
};

namespace detail {

inline constexpr std::array<std::int32_t, block_values> zero_block{};

// Calls f(block, negative) on the blocks of seq, first to last or, with Reverse, last to
// first; each block is ascending. Stops early when f returns false.
template <bool Reverse, class F>
void walk_blocks(const sequence& seq, F f) {
  const auto put = [&](std::span<const std::int32_t> run, bool negative) {
    for (std::size_t done = 0; done < run.size();) {
      const std::size_t m = std::min(block_values, run.size() - done);
      const auto block = Reverse ? run.subspan(run.size() - done - m, m) : run.subspan(done, m);
      if (!f(block, negative)) return false;
      done += m;
    }
    return true;
  };
  const auto put_zeros = [&] {
    for (std::int64_t left = seq.zeros; left > 0; left -= static_cast<std::int64_t>(block_values)) {
      const auto m = static_cast<std::size_t>(std::min<std::int64_t>(left, block_values));
      if (!f(std::span<const std::int32_t>(zero_block).first(m), false)) return false;
    }
    return true;
  };
  // The runs come in order, so the zeros stand just before the first value from 0 up.
  bool zeros_done = false;
  auto each = [&](std::span<const std::int32_t> run) {
    if (zeros_done) return put(run, Reverse);  // past zero: below it going down, above it up
    const auto split =
        static_cast<std::size_t>(std::lower_bound(run.begin(), run.end(), 0) - run.begin());
    if constexpr (Reverse) {
      if (!put(run.subspan(split), false)) return false;
      if (split == 0) return true;
      zeros_done = true;
      return put_zeros() && put(run.first(split), true);
    } else {
      if (!put(run.first(split), true)) return false;
      if (split == run.size()) return true;
      zeros_done = true;
      return put_zeros() && put(run.subspan(split), false);
    }
  };
  const bool whole = seq.runs.for_each<Reverse>(each);
  if (whole && !zeros_done) put_zeros();
}

}  // namespace detail

// Calls f(block, negative) on consecutive blocks of at most block_values values of seq in
// ascending order, where negative tells whether the block's values are all below 0. Stops
// early when f returns false.
template <class F>
void for_each_block(const sequence& seq, F f) {
  detail::walk_blocks<false>(seq, f);
}

// The same blocks last to first (each still ascending within).
template <class F>
void for_each_block_reverse(const sequence& seq, F f) {
  detail::walk_blocks<true>(seq, f);
}

}  // namespace gapcover
