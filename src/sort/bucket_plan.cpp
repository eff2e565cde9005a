#include "sort/bucket_plan.hpp"

#include <array>

namespace gapcover {

bool bucket_plan::choose(std::span<std::int32_t> sample, std::span<std::int32_t> room,
                         sort_workspace& work, std::size_t buckets) {
  buckets_ = buckets;
  const std::size_t samples = sample.size();
  sort_coordinates(sample, room, work);
  const std::size_t n = buckets_ - 1;
  if (!bounds_mem_.allocate(std::max<std::size_t>(n, 1) * sizeof(std::int32_t)) ||
      !prefixes_mem_.allocate(kPrefixes * sizeof(prefix_range))) {
    return false;
  }
  auto* const bounds = static_cast<std::int32_t*>(bounds_mem_.data());
  for (std::size_t b = 0; b < n; ++b) {
    bounds[b] = samples == 0 ? 0 : sample[std::min(samples - 1, (b + 1) * samples / buckets_)];
  }
  bounds_ = bounds;
  auto* const prefixes = static_cast<prefix_range*>(prefixes_mem_.data());
  // The prefixes under which more than kDenseBounds bounds lie, ascending, the first
  // kMaxDense of them.
  std::array<std::uint32_t, kMaxDense> crowded;
  std::size_t dense = 0;
  // The entries for the keys [first, first + kPrefixes << shift), a step of 2^shift keys
  // each: the bounds up to the first and up to the last key of each step. Only the steps
  // that hold a bound are looked at; the runs of steps between them take the count of the
  // bounds below, which is the same for all of them.
  const auto fill = [&](prefix_range* table, std::uint32_t first, unsigned shift, bool top) {
    auto below = static_cast<std::size_t>(
        std::lower_bound(bounds, bounds + n, static_cast<std::int32_t>(first ^ 0x80000000u)) -
        bounds);
    for (std::size_t i = 0; i < kPrefixes; ++i) {
      std::size_t next = kPrefixes;
      if (below < n) {
        const std::uint64_t offset = radix_key(bounds[below]) - first;
        next = static_cast<std::size_t>(std::min<std::uint64_t>(offset >> shift, kPrefixes));
      }
      const auto none = static_cast<std::uint16_t>(below);
      std::fill(table + i, table + next, prefix_range{none, none});
      if (next == kPrefixes) return;
      i = next;
      const std::uint32_t key = first + (static_cast<std::uint32_t>(i) << shift);
      const auto low = static_cast<std::int32_t>(key ^ 0x80000000u);
      const auto high =
          static_cast<std::int32_t>((key + ((std::uint32_t{1} << shift) - 1)) ^ 0x80000000u);
      std::size_t up_to_low = below;
      while (up_to_low < n && bounds[up_to_low] <= low) ++up_to_low;
      std::size_t up_to_high = up_to_low;
      while (up_to_high < n && bounds[up_to_high] <= high) ++up_to_high;
      // With no bound among the keys of the step but at its first key, a value can equal a
      // bound only there: the range then takes that bound in, so that bucket_of() looks; a
      // range with no bound in it tells the bucket at once.
      std::size_t lo = up_to_low;
      if (lo == up_to_high && lo > 0 && bounds[lo - 1] == low) --lo;
      table[i] = {static_cast<std::uint16_t>(lo), static_cast<std::uint16_t>(up_to_high)};
      if (top && up_to_high - lo > kDenseBounds && dense < kMaxDense) {
        crowded[dense++] = static_cast<std::uint32_t>(i);
      }
      below = up_to_high;
    }
  };
  fill(prefixes, 0, 16, true);
  if (!dense_of_mem_.allocate(kPrefixes * sizeof(std::int32_t)) ||
      (dense > 0 && !dense_mem_.allocate(dense * kPrefixes * sizeof(prefix_range)))) {
    return false;
  }
  auto* const dense_of = static_cast<std::int32_t*>(dense_of_mem_.data());
  auto* const tables = static_cast<prefix_range*>(dense_mem_.data());
  std::fill_n(dense_of, kPrefixes, -1);
  for (std::size_t d = 0; d < dense; ++d) {
    dense_of[crowded[d]] = static_cast<std::int32_t>(d);
    fill(tables + d * kPrefixes, crowded[d] << 16, 0, false);
  }
  dense_of_ = dense_of;
  dense_ = tables;
  prefixes_ = prefixes;
  return true;
}

}  // namespace gapcover
