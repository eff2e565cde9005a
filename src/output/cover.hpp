// The gaps of one least cover: found once, then written as text (--cover) or handed out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "sort/sequence.hpp"
#include "sys/memory.hpp"
#include "sys/stop_flag.hpp"
#include "text/writer.hpp"

namespace gapcover {

enum class cover_status {
  written,        // the cover was written, or there was nothing to cover
  single,         // one coordinate: no gap can cover it, and nothing was written
  out_of_memory,  // the bit a coordinate could not be had; nothing was written
  write_error,    // a write failed, or the caller stopped it; error holds its errno
  stopped,        // the caller's stop_flag was raised before it was found
};

struct cover_result {
  cover_status status;
  int error;  // for write_error
};

// One least cover of seq: gaps between neighbours such that every coordinate is an end of
// one, with the least total length. Of several such covers it is the one with the fewest
// gaps, and of those the leftmost: the one whose list of left ends is first in
// lexicographic order. It takes one bit a coordinate.
class least_cover {
 public:
  // Finds the cover of seq (which must outlive this). Returns written, single, out_of_memory,
  // or stopped once `stop` is raised; nothing is handed out yet.
  cover_status find(const sequence& seq, stop_flag stop = {});

  // After find() returned written: how many gaps the cover has (0 for no coordinates).
  std::size_t gap_count() const { return gaps_; }

  // After find() returned written: hands out the chosen gaps in ascending order, a batch of
  // the sequence at a time: batch(k) before the gaps among k more coordinates (false stops
  // the walk), then gap(left, right) for each gap of them. Returns false when batch() stopped
  // it.
  template <class Batch, class Gap>
  bool for_each_gap(Batch batch, Gap gap) const {
    if (seq_->size() < 2) return true;
    const std::int64_t n = seq_->size();
    const auto* const next = static_cast<const std::uint64_t*>(bits_.data());
    // From the left: the gap (1, 2) is always chosen, and each next one as the bits say.
    std::int64_t i = 0;     // the coordinate just seen
    std::int64_t left = 1;  // the left end of the next gap to hand out
    std::int32_t previous = 0;
    bool go = true;
    for_each_batch(*seq_, [&](std::span<const std::int32_t> values, bool) {
      if (!(go = batch(values.size()))) return false;
      for (const std::int32_t x : values) {
        if (++i == left + 1) {
          gap(previous, x);
          const auto bit = static_cast<std::uint64_t>(left - 1);
          left += (next[bit / 64] >> (bit % 64) & 1u) != 0 ? 1 : 2;
        }
        previous = x;
      }
      return left < n;
    });
    return go;
  }

 private:
  const sequence* seq_ = nullptr;
  std::size_t gaps_ = 0;
  mapped_bytes bits_;  // bit j - 1: the gap after the one starting at j starts at j + 1
};

// Writes through w the gaps of one least cover of seq, one a line as "left right\n", in
// ascending order.
cover_result write_cover(writer& w, const sequence& seq);

}  // namespace gapcover
