// The sorted coordinates of a run as one ascending sequence, walked a batch at a time.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sort/store.hpp"

namespace gapcover {

// Output is formed a batch of values at a time, with one check for room and for errors.
inline constexpr std::size_t batch_values = 256;

// Sorted values kept as consecutive spans, wherever they are kept: walk(self, reverse, each,
// ctx) calls each(ctx, span) on the spans in ascending order (last to first when reverse),
// stopping early and returning false when each returns false.
struct span_list {
  bool (*walk)(const void* self, bool reverse,
               bool (*each)(void* ctx, std::span<const std::int32_t> span), void* ctx);
  const void* self;
  std::size_t size;  // values in all the spans

  // Calls f(span) as walk() does.
  template <bool Reverse, class F>
  bool for_each(F& f) const {
    return walk(
        self, Reverse,
        [](void* ctx, std::span<const std::int32_t> span) { return (*static_cast<F*>(ctx))(span); },
        &f);
  }
};

// The spans of a sorted coordinate_store.
inline span_list spans_of(const coordinate_store& store) {
  const auto walk = [](const void* self, bool reverse,
                       bool (*each)(void*, std::span<const std::int32_t>), void* ctx) {
    const auto& s = *static_cast<const coordinate_store*>(self);
    const auto f = [&](std::span<const std::int32_t> span) { return each(ctx, span); };
    return reverse ? s.for_each_span<true>(f) : s.for_each_span<false>(f);
  };
  return {walk, &store, store.size()};
}

// The coordinates in ascending order: the sorted values with `zeros` more zeros among them,
// which stand for coordinates that the input did not give.
struct sequence {
  span_list spans;
  std::int64_t zeros;

  std::int64_t size() const { return static_cast<std::int64_t>(spans.size) + zeros; }
};

namespace detail {

inline constexpr std::array<std::int32_t, batch_values> zero_batch{};

// Calls f(batch, negative) on the batches of seq, first to last or, with Reverse, last to
// first; each batch is ascending. Stops early when f returns false.
template <bool Reverse, class F>
void walk_batches(const sequence& seq, F f) {
  const auto put = [&](std::span<const std::int32_t> span, bool negative) {
    for (std::size_t done = 0; done < span.size();) {
      const std::size_t m = std::min(batch_values, span.size() - done);
      const auto batch = Reverse ? span.subspan(span.size() - done - m, m) : span.subspan(done, m);
      if (!f(batch, negative)) return false;
      done += m;
    }
    return true;
  };
  const auto put_zeros = [&] {
    for (std::int64_t left = seq.zeros; left > 0; left -= static_cast<std::int64_t>(batch_values)) {
      const auto m = static_cast<std::size_t>(std::min<std::int64_t>(left, batch_values));
      if (!f(std::span<const std::int32_t>(zero_batch).first(m), false)) return false;
    }
    return true;
  };
  // The spans come in order, so the zeros stand just before the first value from 0 up.
  bool zeros_done = false;
  auto each = [&](std::span<const std::int32_t> span) {
    if (zeros_done) return put(span, Reverse);  // past zero: below it going down, above it up
    const auto split =
        static_cast<std::size_t>(std::lower_bound(span.begin(), span.end(), 0) - span.begin());
    if constexpr (Reverse) {
      if (!put(span.subspan(split), false)) return false;
      if (split == 0) return true;
      zeros_done = true;
      return put_zeros() && put(span.first(split), true);
    } else {
      if (!put(span.first(split), true)) return false;
      if (split == span.size()) return true;
      zeros_done = true;
      return put_zeros() && put(span.subspan(split), false);
    }
  };
  const bool whole = seq.spans.for_each<Reverse>(each);
  if (whole && !zeros_done) put_zeros();
}

}  // namespace detail

// Calls f(batch, negative) on consecutive batches of at most batch_values values of seq in
// ascending order, where negative tells whether the batch's values are all below 0. Stops
// early when f returns false.
template <class F>
void for_each_batch(const sequence& seq, F f) {
  detail::walk_batches<false>(seq, f);
}

// The same batches last to first (each still ascending within).
template <class F>
void for_each_batch_reverse(const sequence& seq, F f) {
  detail::walk_batches<true>(seq, f);
}

}  // namespace gapcover
