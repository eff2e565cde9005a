// Sorting the blocks of a parallel read side by side: a sample of all the values chooses
// bucket bounds (sort/bucket_plan), each block is split by bucket in its own place, and each
// bucket's pieces are gathered, sorted and put back. Values equal to a bound get a bucket of
// their own, which needs no sort, so few distinct values cost little.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "input/parallel_input.hpp"
#include "sort/bucket_plan.hpp"
#include "sort/sequence.hpp"
#include "sort/sort.hpp"
#include "sys/memory.hpp"
#include "sys/pool.hpp"
#include "sys/table.hpp"

namespace gapcover {

class bucket_sorter {
 public:
  // Sorts the values of blocks [0, blocks) of arena (count values in all), with the workers
  // of pool when it has any. False when the memory for it cannot be had.
  bool sort(const parsed_values& arena, std::size_t blocks, std::size_t count, worker_pool* pool);

  // After sort(): calls f(span) on the values in ascending order, bucket by bucket and,
  // within a bucket, block by block; with Reverse, the same spans last to first. Stops early
  // when f returns false, and then returns false.
  template <bool Reverse, class F>
  bool for_each_span(F f) const;

  // After sort(): calls f(span) for the spans that hold positions [from, to) of the ascending
  // order, cut to those positions; stops early when f returns false.
  template <class F>
  void for_each_span_between(std::size_t from, std::size_t to, F f) const;

  std::size_t size() const { return count_; }

 private:
  static constexpr unsigned kMaxWorkers = 1024;

  struct worker_space {
    int_table scratch;  // a bucket and room to sort it, or a block and its bucket numbers
    mapped<sort_workspace> work;
  };

  // Chooses the plan from samples spread evenly over all values.
  bool choose_plan(worker_space& space);
  bool split_block(std::size_t block, worker_space& space);
  bool sort_bucket(std::size_t id, worker_space& space);
  // Where bucket id's piece of block k begins, relative to the block's first value.
  std::uint32_t* starts(std::size_t k) const {
    return static_cast<std::uint32_t*>(starts_.data()) + k * (ids_ + 1);
  }
  template <class F>
  void for_each_piece(std::size_t id, F f) const {
    for (std::size_t k = 0; k < blocks_; ++k) {
      const std::uint32_t* const s = starts(k);
      if (s[id + 1] > s[id]) f(values_ + blocks_list_[k].first + s[id], s[id + 1] - s[id]);
    }
  }

  std::int32_t* values_ = nullptr;
  const parsed_block* blocks_list_ = nullptr;
  std::size_t blocks_ = 0;
  std::size_t count_ = 0;
  bucket_plan plan_;
  std::size_t ids_ = 0;        // plan_.ids()
  mapped_bytes starts_;        // for each block, ids_ + 1 starts
  mapped_bytes bucket_first_;  // for each bucket id, its first position, and the end
  struct all_spaces {
    worker_space of[kMaxWorkers];
  };
  mapped<all_spaces> spaces_;
};

template <bool Reverse, class F>
bool bucket_sorter::for_each_span(F f) const {
  for (std::size_t i = 0; i < ids_; ++i) {
    const std::size_t id = Reverse ? ids_ - 1 - i : i;
    for (std::size_t j = 0; j < blocks_; ++j) {
      const std::size_t k = Reverse ? blocks_ - 1 - j : j;
      const std::uint32_t* const st = starts(k);
      if (st[id + 1] == st[id]) continue;
      if (!f(std::span<const std::int32_t>(values_ + blocks_list_[k].first + st[id],
                                           st[id + 1] - st[id]))) {
        return false;
      }
    }
  }
  return true;
}

template <class F>
void bucket_sorter::for_each_span_between(std::size_t from, std::size_t to, F f) const {
  const auto* const first = static_cast<const std::size_t*>(bucket_first_.data());
  // The bucket that holds position `from`: the last one starting at or before it.
  std::size_t id =
      static_cast<std::size_t>(std::upper_bound(first, first + ids_, from) - first - 1);
  std::size_t at = first[id];
  for (; id < ids_ && at < to; ++id) {
    bool go = true;
    for_each_piece(id, [&](const std::int32_t* p, std::size_t n) {
      if (!go || at >= to) return;
      const std::size_t lo = std::max(at, from), hi = std::min(at + n, to);
      if (lo < hi) go = f(std::span<const std::int32_t>(p + (lo - at), hi - lo));
      at += n;
    });
    if (!go) return;
  }
}

}  // namespace gapcover
