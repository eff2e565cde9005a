// The sorted coordinates of a run as one ascending sequence, walked a batch at a time.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace gapcover {

// Output is formed a batch of values at a time, with one check for room and for errors.
inline constexpr std::size_t batch_values = 256;

// Sorted values kept as consecutive spans, wherever they are kept: walk(self, reverse, each,
// ctx) calls each(ctx, span) on the spans in ascending order (last to first when reverse),
// stopping early and returning false when each returns false; between(self, from, to, each,
// ctx) does the same, in ascending order, for the spans that hold positions [from, to) of
// the order, cut to them. error(self), when not null, is the errno of a failure to read them
// back (values read from a file), 0 while there is none: a walk after one may give wrong values.
struct span_list {
  using each_span = bool (*)(void* ctx, std::span<const std::int32_t> span);
  bool (*walk)(const void* self, bool reverse, each_span each, void* ctx);
  void (*between)(const void* self, std::size_t from, std::size_t to, each_span each, void* ctx);
  const void* self;
  std::size_t size;  // values in all the spans
  int (*error)(const void* self) = nullptr;

  // 0, or the errno of the first failure to read the values back.
  int failure() const { return error != nullptr ? error(self) : 0; }

  // Calls f(span) as walk() does.
  template <bool Reverse, class F>
  bool for_each(F& f) const {
    return walk(self, Reverse, &call<F>, &f);
  }
  // Calls f(span) as between() does.
  template <class F>
  void for_each_between(std::size_t from, std::size_t to, F& f) const {
    between(self, from, to, &call<F>, &f);
  }

 private:
  template <class F>
  static bool call(void* ctx, std::span<const std::int32_t> span) {
    return (*static_cast<F*>(ctx))(span);
  }
};

// The span_list of a sorter that has for_each_span<Reverse>(f) and for_each_span_between(from,
// to, f), as store_set has, and error() when its reads can fail, as
// merged_runs has.
template <class Sorted>
span_list spans_of(const Sorted& sorted) {
  const auto walk = [](const void* self, bool reverse, span_list::each_span each, void* ctx) {
    const auto& s = *static_cast<const Sorted*>(self);
    const auto f = [&](std::span<const std::int32_t> span) { return each(ctx, span); };
    return reverse ? s.template for_each_span<true>(f) : s.template for_each_span<false>(f);
  };
  const auto between = [](const void* self, std::size_t from, std::size_t to,
                          span_list::each_span each, void* ctx) {
    static_cast<const Sorted*>(self)->for_each_span_between(
        from, to, [&](std::span<const std::int32_t> span) { return each(ctx, span); });
  };
  if constexpr (requires { sorted.error(); }) {
    const auto error = [](const void* self) { return static_cast<const Sorted*>(self)->error(); };
    return {walk, between, &sorted, sorted.size(), error};
  } else {
    return {walk, between, &sorted, sorted.size()};
  }
}

namespace detail {

// The zeros that stand for coordinates the input did not give, a batch of them.
inline constexpr std::array<std::int32_t, batch_values> zero_batch{};

}  // namespace detail

// The coordinates in ascending order: the sorted values with `zeros` more zeros among them,
// which stand for coordinates that the input did not give.
struct sequence {
  span_list spans;
  std::int64_t zeros;
  // How many of the sorted values are below 0 when the keeping counted them, else -1: then
  // negatives() finds it by a search over positions.
  std::int64_t known_negatives = -1;

  std::int64_t size() const { return static_cast<std::int64_t>(spans.size) + zeros; }

  // How many of the sorted values are below 0: the zeros stand just after them.
  std::size_t negatives() const {
    if (known_negatives >= 0) return static_cast<std::size_t>(known_negatives);
    // A search over positions: the value at one position costs one look-up.
    std::size_t lo = 0, hi = spans.size;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      bool below = false;
      auto at = [&](std::span<const std::int32_t> span) {
        below = span[0] < 0;
        return false;
      };
      spans.for_each_between(mid, mid + 1, at);
      (below ? lo : hi) = below ? mid + 1 : mid;
    }
    return lo;
  }

  // Calls f(span) on the spans that hold positions [from, to) of the coordinates in ascending
  // order, zeros included, cut to them; `negatives` is negatives(), found once by the caller.
  template <class F>
  void for_each_span_between(std::int64_t from, std::int64_t to, std::size_t negatives, F f) const {
    const auto neg = static_cast<std::int64_t>(negatives);
    auto each = [&](std::span<const std::int32_t> span) {
      f(span);
      return true;
    };
    // Values below 0, then the zeros, then the values from 0 up.
    if (from < neg) {
      spans.for_each_between(static_cast<std::size_t>(from),
                             static_cast<std::size_t>(std::min(to, neg)), each);
    }
    for (std::int64_t z = std::max(from, neg); z < std::min(to, neg + zeros);) {
      const auto m = static_cast<std::size_t>(
          std::min<std::int64_t>(std::min(to, neg + zeros) - z, batch_values));
      f(std::span<const std::int32_t>(detail::zero_batch).first(m));
      z += static_cast<std::int64_t>(m);
    }
    if (to > neg + zeros) {
      spans.for_each_between(static_cast<std::size_t>(std::max(from, neg + zeros) - zeros),
                             static_cast<std::size_t>(to - zeros), each);
    }
  }
};

namespace detail {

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
