// The stores of all workers sorted and walked as one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sort/store.hpp"
#include "sys/memory.hpp"
#include "sys/pool.hpp"
#include "sys/stop_flag.hpp"

namespace gapcover {

// The stores of all workers, one each, that share one layout (or, when the first never
// started its buckets, of which only the first holds values), sorted and walked as one:
// bucket i of every store holds the same keys, and the buckets are sorted side by side. One
// worker's store is a set of one.
class store_set {
 public:
  store_set() = default;
  store_set(std::span<coordinate_store* const> stores) : stores_(stores) {}
  // The set of `stores` from here, to be sorted again.
  void reset(std::span<coordinate_store* const> stores) {
    stores_ = stores;
    index_ = nullptr;
  }

  // Sorts all values, a bucket at a time on each worker of pool (the caller alone when null),
  // in the workers' scratches laid in `spare` when it holds them all (memory the run is done
  // with, to be overwritten). False when the memory cannot be had, or when `cancel` is raised
  // before the last bucket is sorted.
  bool sort(worker_pool* pool, std::span<char> spare = {}, stop_flag cancel = {});
  // The bytes of `spare` that hold the scratches of `workers` workers.
  static std::size_t scratch_bytes(unsigned workers) {
    return std::size_t{workers} * kScratch * sizeof(std::int32_t);
  }

  // After sort(): calls f(span) on consecutive spans of the values, a std::span of const
  // int32_t each, which together hold every value in ascending order; with Reverse, the same
  // spans last to first. Stops early when f returns false, and then returns false.
  template <bool Reverse = false, class F>
  bool for_each_span(F f) const;
  // After sort(): calls f(span) on the spans that hold positions [from, to) of the ascending
  // order, cut to those positions; stops early when f returns false.
  template <class F>
  void for_each_span_between(std::size_t from, std::size_t to, F f) const;

  // Values in all the stores.
  std::size_t size() const {
    std::size_t n = 0;
    for (const coordinate_store* s : stores_) n += s->size();
    return n;
  }

 private:
  // A worker's scratch while it sorts a bucket, in values.
  static constexpr std::size_t kScratch = 2 * coordinate_store::kScratchValues;

  std::span<const coordinate_store* const> stores() const {
    return {stores_.data(), stores_.size()};
  }
  // Finds where each slot's values start in the order, for the walks between positions, so
  // that no output job adds up the sizes of every slot before its first in every store.
  // Without the memory for it the walks add them up still.
  void index_slots();

  std::span<coordinate_store* const> stores_;
  // index_[j]: the position of ordered slot j's first value, once index_slots() found them,
  // in starts_, which the next sort of a set reset() overwrites where it has room.
  mapped_bytes starts_;
  const std::size_t* index_ = nullptr;
};

// The walk goes bucket by bucket, each across the stores. A store that never started its
// buckets walks its flat table; of several stores only the first then holds values.
template <bool Reverse, class F>
bool store_set::for_each_span(F f) const {
  const coordinate_store& first = *stores_[0];
  if (!first.bucketed()) return first.flat_values().empty() || f(first.flat_values());
  bool go = true;
  const std::size_t slots = first.ordered_slots();
  for (std::size_t j = 0; j < slots && go; ++j) {
    const std::size_t i = first.slot_at(Reverse ? slots - 1 - j : j);
    for_each_piece<Reverse>(stores(), i, [&](std::size_t, const std::int32_t* p, std::size_t n) {
      go = go && f(std::span<const std::int32_t>(p, n));
    });
  }
  return go;
}

// The first slot is found by a search of the index and each slot's size read from it; without
// it, both by adding up the slots' sizes in every store.
template <class F>
void store_set::for_each_span_between(std::size_t from, std::size_t to, F f) const {
  if (from >= to) return;
  const coordinate_store& first = *stores_[0];
  if (!first.bucketed()) {
    f(first.flat_values().subspan(from, to - from));
    return;
  }
  const std::size_t* const starts = index_;
  std::size_t j = 0;
  std::size_t at = 0;  // the position of slot j's first value
  if (starts != nullptr) {
    j = static_cast<std::size_t>(
            std::upper_bound(starts, starts + first.ordered_slots() + 1, from) - starts) -
        1;
    at = starts[j];
  }
  for (; j < first.ordered_slots() && at < to; ++j) {
    const std::size_t i = first.slot_at(j);
    std::size_t size = 0;
    if (starts != nullptr) {
      size = starts[j + 1] - starts[j];
    } else {
      for (const coordinate_store* s : stores_) size += s->bucket_size(i);
    }
    if (at + size > from) {
      bool go = true;
      for_each_piece(
          stores(), i,
          [&](std::size_t offset, const std::int32_t* p, std::size_t n) {
            const std::size_t lo = std::max(at + offset, from), hi = std::min(at + offset + n, to);
            if (go) go = f(std::span<const std::int32_t>(p + (lo - at - offset), hi - lo));
          },
          from > at ? from - at : 0, to - at);
      if (!go) return;
    }
    at += size;
  }
}

}  // namespace gapcover
