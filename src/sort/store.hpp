// Where the coordinates are kept from reading to writing.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sort/sort.hpp"
#include "sys/memory.hpp"
#include "sys/table.hpp"

namespace gapcover {

// Collects coordinates and sorts them. Some are kept in one table and sorted there. Many are
// put, as they arrive, into 256 buckets by their leading bits, each bucket a list of chunks of
// one mapping; each bucket is then sorted in a small scratch that stays in the cache and put
// back. So a large table needs no second table to sort through, nor passes over all of memory:
// first touches of fresh memory cost much here, and the buckets halve them. Every table and all
// fixed state live in mappings of their own: none of it is on the stack, and running out of
// memory is a false return, never an exception.
class coordinate_store {
 public:
  coordinate_store() = default;
  coordinate_store(const coordinate_store&) = delete;
  coordinate_store& operator=(const coordinate_store&) = delete;

  // Takes the store's fixed state (about 250 KiB of address space, of which a small run
  // touches a few pages), so that a run can ask for it before it consumes any input. False
  // when the memory cannot be had; room() tries again.
  bool prepare();

  // How many values the caller means to add, and the most the store holds at once (fewer
  // when it is emptied as it goes, as a spilling one is). Past a flat table's worth the
  // store buckets as soon as it has a sample of the range, and so never fills the flat
  // table; it has buckets for the values it holds. Before any add.
  void expect(std::size_t expected, std::size_t held) {
    flat_limit_ = expected > kFlatValues ? kSampleValues : kFlatValues;
    buckets_ = std::clamp(std::bit_ceil(std::min(expected, held) / kScratchValues + 1), kMinBuckets,
                          kMaxBuckets);
  }

  // Room for k more values, to be written there and then counted by added(k); k is at most
  // kBatchValues. Returns nullptr when the memory cannot be had.
  std::int32_t* room(std::size_t k);
  // Counts the k values written at room(k). False when the memory cannot be had.
  bool added(std::size_t k);
  // Adds the k values at `values`, any number of them, as room() and added() would. False when
  // the memory cannot be had.
  bool add(const std::int32_t* values, std::size_t k);

  // Values added so far. After a false return from added() or add(), it counts the values
  // the store did take, which stay kept.
  std::size_t size() const { return size_; }

  // Room for `values` values in all, taken now in one piece, so that a store of a known
  // most size does not grow past it by doubling. False when it cannot be had.
  bool reserve(std::size_t values);
  // Empties the store for values to come, keeping its memory; `expect` and reserve() hold on.
  void clear();
  // Empties the store and gives its tables back; its fixed state stays.
  void release_tables();

  // Sorts all values added. False when the memory cannot be had.
  bool sort();

  // After sort(): calls f(span) on consecutive spans of the values, a std::span of const
  // int32_t each, which together hold every value in ascending order; with Reverse, the same
  // spans last to first. Stops early when f returns false, and then returns false.
  template <bool Reverse = false, class F>
  bool for_each_span(F f) const {
    if (!bucketed_) return flat_.size() == 0 || f(flat_.values());
    const std::int32_t* const data = arena_.values().data();
    bool go = true;
    for (std::size_t i = 0; i < buckets_ && go; ++i) {
      const bucket& b = state_->buckets[Reverse ? buckets_ - 1 - i : i];
      for_each_chunk<Reverse>(b, [&](std::size_t, std::size_t first, std::size_t n) {
        go = go && f(std::span<const std::int32_t>(data + first, n));
      });
    }
    return go;
  }

  // After sort(): calls f(span) on the spans that hold positions [from, to) of the ascending
  // order, cut to those positions; stops early when f returns false.
  template <class F>
  void for_each_span_between(std::size_t from, std::size_t to, F f) const {
    if (from >= to) return;
    if (!bucketed_) {
      f(flat_.values().subspan(from, to - from));
      return;
    }
    const std::int32_t* const data = arena_.values().data();
    std::size_t at = 0;  // the position of bucket i's first value
    for (std::size_t i = 0; i < buckets_ && at < to; ++i) {
      const bucket& b = state_->buckets[i];
      const std::size_t size = bucket_size(b);
      if (at + size > from) {
        bool go = true;
        for_each_chunk(b, [&](std::size_t offset, std::size_t first, std::size_t n) {
          const std::size_t lo = std::max(at + offset, from), hi = std::min(at + offset + n, to);
          if (go && lo < hi) {
            go = f(std::span<const std::int32_t>(data + first + (lo - at - offset), hi - lo));
          }
        });
        if (!go) return;
      }
      at += size;
    }
  }

  // Most values that room() takes at once.
  static constexpr std::size_t kBatchValues = 4096;

 private:
  // A store keeps one flat table up to this many values (8 MiB; with the scratch to sort it
  // through, half the last-level cache here), and buckets beyond. Below that the flat table's
  // radix passes run in the cache anyway and cost fewer instructions than the buckets.
  static constexpr std::size_t kFlatValues = std::size_t{1} << 21;
  // Values that choose the buckets' range when more than kFlatValues are expected.
  static constexpr std::size_t kSampleValues = std::size_t{1} << 16;
  // Values a chunk holds (8 KiB): a bucket's last chunk is part empty, 2 MiB in all at most
  // with 256 buckets, 32 MiB with 4096.
  static constexpr std::size_t kChunkValues = 2048;
  // Buckets: enough that for the values the store holds at once (expect()) each has about
  // kScratchValues of uniform values, from 256 (a bucket by the leading byte) to 4096
  // (whose chunks' part-empty ends take 16 MiB on average). With 1024 at 10^8, -j 1 took
  // 0.95x the wall of the bucketed run on one thread and 390 MiB against 395 (whole
  // process, 5 pairs, bench/run --threads' uniform-1e8 input).
  //
  // A bucket that holds more (values crowded in a narrow range) is counted in place, and
  // then the "widefirst" and "clustered" shapes took 0.92x and 0.89x uniform's wall at 10^7
  // on one thread, against 1.47x and 1.29x when such a bucket was sorted in a table of its
  // own (bench/run --shapes).
  static constexpr std::size_t kMinBuckets = 256;
  static constexpr std::size_t kMaxBuckets = 4096;
  // A bucket up to this size (512 KiB) is sorted in the scratch, which has twice that.
  static constexpr std::size_t kScratchValues = std::size_t{1} << 17;
  // A larger bucket is counted in place over at most this many stretches of its keys (the
  // first count finds which it occupies, the second counts each key of those): one count a
  // stretch and one a key of each occupied stretch fit the scratch.
  static constexpr std::size_t kStretches = std::size_t{1} << 16;
  // Marks the end of a bucket's list of chunks.
  static constexpr std::int32_t kNoChunk = -1;

  struct bucket {
    std::int32_t first;  // its first chunk, or kNoChunk; links_ chain the rest both ways
    std::int32_t last;   // its last chunk, the one appended to
    std::size_t chunks;  // how many chunks it has
    std::size_t used;    // values in its last chunk
  };

  // The fixed state, in a mapping of its own; of its tables, the first buckets_ entries are
  // in use once the buckets start, and only those are ever written, so a small run touches
  // few of their pages.
  struct state {
    std::array<bucket, kMaxBuckets> buckets;
    // Where each bucket's next value goes and where its last chunk ends (null before its
    // first chunk): the hot path of append(), kept apart from the lists of chunks.
    std::array<std::int32_t*, kMaxBuckets> next;
    std::array<std::int32_t*, kMaxBuckets> end;
    std::array<std::int32_t, kBatchValues> batch;  // values waiting to be put in buckets
    sort_workspace sorting;
  };

  // Moves the flat table's values into buckets chosen from their range.
  bool start_buckets();
  // Makes the buckets in use empty, before they start or again.
  void reset_buckets();
  // The bucket of value x: its key less base_, from bit shift_ up, within 0..buckets_ - 1.
  std::size_t bucket_of(std::int32_t x) const;
  // The radix keys that bucket b holds.
  key_range keys_of(std::size_t b) const;
  // Appends the k values at `values` to their buckets, in order, until one cannot be had;
  // returns how many were appended.
  std::size_t append_all(const std::int32_t* values, std::size_t k);
  // Appends x to bucket b. False when the memory cannot be had.
  bool append(std::size_t b, std::int32_t x) {
    std::int32_t*& next = state_->next[b];
    if (next == state_->end[b] && !new_chunk(b)) return false;
    *next++ = x;
    return true;
  }
  // Gives bucket b a fresh chunk to append to.
  bool new_chunk(std::size_t b);
  // Records in the buckets how full each one's last chunk is.
  void settle();
  static std::size_t bucket_size(const bucket& b);
  // Calls f(at, first, n) for each chunk of b in order (with Reverse, last to first): its n
  // values begin at arena index `first`, and the first of them is at offset `at` of the bucket.
  template <bool Reverse = false, class F>
  void for_each_chunk(const bucket& b, F f) const {
    if (b.chunks == 0) return;
    const std::size_t size = bucket_size(b);
    const std::int32_t* const links = links_.values().data();
    std::size_t at = Reverse ? (b.chunks - 1) * kChunkValues : 0;
    for (std::int32_t c = Reverse ? b.last : b.first; c != kNoChunk;
         c = links[2 * c + (Reverse ? 1 : 0)]) {
      f(at, static_cast<std::size_t>(c) * kChunkValues, std::min(kChunkValues, size - at));
      at = Reverse ? at - kChunkValues : at + kChunkValues;
    }
  }
  void gather(const bucket& b, std::int32_t* out) const;
  void scatter_back(const bucket& b, const std::int32_t* in);
  // Sorts bucket b, whose radix keys lie in `keys`, where its chunks are, by counting its
  // values when they occupy few stretches of its keys (a crowded bucket's values most often
  // do): `room` holds the counts. False, with nothing changed, when they occupy too many.
  bool count_in_place(const bucket& b, key_range keys, std::span<std::int32_t> room);

  std::size_t flat_limit_ = kFlatValues;  // the flat table's size at which buckets start
  std::size_t buckets_ = kMinBuckets;
  std::size_t size_ = 0;
  bool bucketed_ = false;
  mapped<state> state_;
  int_table flat_;   // the values while there are few
  int_table arena_;  // the buckets' chunks, once there are many
  // For chunk c of the arena, the next chunk of its bucket at 2c and the one before at 2c + 1.
  int_table links_;
  std::size_t chunks_ = 0;
  unsigned shift_ = 0;
  std::uint32_t base_ = 0;
};

}  // namespace gapcover
