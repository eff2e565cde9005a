// The sorted runs of a temporary file merged back into one ascending order, as spans, for
// the writing of the output; read again for every pass the output makes over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "sort/spill.hpp"
#include "sys/memory.hpp"
#include "sys/temp_file.hpp"

namespace gapcover {

class run_merger {
 public:
  // Prepares to merge runs [runs, runs + count) of file, each read through a buffer of
  // buffer_values values, ascending or descending. The runs and the file must outlive the
  // merger. False when the memory cannot be had.
  bool prepare(const temp_file& file, const sorted_run* runs, std::size_t count,
               std::size_t buffer_values);

  std::size_t size() const { return static_cast<std::size_t>(size_); }
  // The errno of a failed read of the file, after which a walk ended early; else 0.
  int error() const { return state_.error; }

  // Calls f(span) on consecutive spans of the merged values, in ascending order (with Reverse,
  // the same values last to first, each span ascending). Stops early when f returns false,
  // or a read fails, and then returns false.
  template <bool Reverse, class F>
  bool for_each_span(F f) const {
    state& s = state_;
    restart(Reverse);
    for (;;) {
      const std::span<const std::int32_t> batch = next(kBatchValues);
      if (batch.empty()) return s.error == 0;
      if (!f(batch)) return false;
    }
  }

  // Calls f(span) on the spans of positions [from, to) of the ascending order. Cheap when
  // from is where the last call ended, or one before it; otherwise the merge starts again
  // and passes over the values before from.
  template <class F>
  void for_each_span_between(std::size_t from, std::size_t to, F f) const {
    state& s = state_;
    if (from >= to) return;
    if (s.reverse || from + 1 < s.at || (from + 1 == s.at && !s.has_last)) restart(false);
    if (from + 1 == s.at) {
      if (!f(std::span<const std::int32_t>(&s.last, 1))) return;
      ++from;
    }
    while (s.at < from &&
           !next(static_cast<std::size_t>(std::min<std::uint64_t>(from - s.at, kBatchValues)))
                .empty()) {
    }
    while (s.at < to) {
      const std::span<const std::int32_t> batch =
          next(static_cast<std::size_t>(std::min<std::uint64_t>(to - s.at, kBatchValues)));
      if (batch.empty() || !f(batch)) return;
    }
  }

 private:
  // Values a step of the merge hands on at most.
  static constexpr std::size_t kBatchValues = 4096;

  // Where a walk stands; walks change it though the merger is const to its readers.
  struct state {
    std::uint64_t at = 0;  // values handed on since the walk began
    bool reverse = false;
    bool has_last = false;
    std::int32_t last = 0;  // the last value handed on, when has_last
    int error = 0;
  };

  // Starts a walk from the first value (the last, when reverse).
  void restart(bool reverse) const;
  // The next up to `most` values of the walk (at least one while any is left), in their
  // order, ascending in the span; empty at the end or after a failed read.
  std::span<const std::int32_t> next(std::size_t most) const;
  template <bool Reverse>
  std::size_t merge_into(std::int32_t* out, std::size_t most) const;
  // Reads the next buffer of run r; false at its end or on a failure.
  template <bool Reverse>
  bool refill(std::size_t r) const;

  const temp_file* file_ = nullptr;
  const sorted_run* runs_ = nullptr;
  std::size_t count_ = 0;
  std::size_t leaves_ = 0;  // count_ rounded up to a power of two
  std::size_t buffer_values_ = 0;
  std::uint64_t size_ = 0;
  // For each run: its buffer, its next value there and the end of what is read, and how many
  // of its values are not yet read; the head's key (the value, or its negation going down;
  // kDone once the run is used up); the tree of losers over the keys, and the winner.
  mapped_bytes memory_;
  std::int32_t* buffers_ = nullptr;
  const std::int32_t** next_ = nullptr;
  const std::int32_t** end_ = nullptr;
  std::uint64_t* unread_ = nullptr;
  std::int64_t* key_ = nullptr;
  std::size_t* losers_ = nullptr;
  std::int32_t* out_ = nullptr;
  mutable std::size_t winner_ = 0;
  mutable state state_;
};

}  // namespace gapcover
