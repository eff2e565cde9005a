// Where the coordinates are kept from reading to writing.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "sort/chunk_pool.hpp"
#include "sort/sort.hpp"
#include "sys/memory.hpp"
#include "sys/pool.hpp"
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

  // How many values the caller means to add, the most the store holds at once (fewer when it
  // is emptied as it goes, as a spilling one is), and how many stores, one a worker, share
  // those values (store_set). Past a flat table's worth the store buckets as soon as it has a
  // sample of the range, and so never fills the flat table; it has buckets for the values it
  // holds. One that holds fewer than expected takes room for them in one piece as the first
  // values come, so that it never doubles past them. Before any add.
  void expect(std::size_t expected, std::size_t held, unsigned stores = 1);

  // Where the buckets split the range of keys: bucket of key k is (k - base) >> shift, the
  // first and the last also taking the keys below and above.
  struct layout {
    unsigned shift = 0;
    std::uint32_t base = 0;
  };
  // The layout that spreads values like `sample` (not empty) over the buckets expect() chose.
  layout layout_for(std::span<const std::int32_t> sample) const;
  // The layout that splits the keys [lo, hi] into `parts` (a power of two) aligned parts of
  // 2^shift keys from base on, so that the keys of one part share every bit from shift up.
  static layout spread(std::uint32_t lo, std::uint32_t hi, std::size_t parts);
  // Starts the buckets now, laid out as `l`, before any add: the stores of a store_set share
  // one layout, so that bucket i of each holds the same keys. False when the memory cannot be
  // had.
  bool start_buckets(const layout& l);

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
  // Takes the buckets' chunks from `pool` (shared with the other workers' stores, laid out
  // alike), or from a table of its own when null, as at first. Before any add.
  void share_chunks(chunk_pool* pool) { shared_ = pool; }
  // Values a chunk holds, and buckets, as expect() chose them.
  std::size_t chunk_values() const { return chunk_values_; }
  std::size_t buckets() const { return buckets_; }
  // Empties the store for values to come, keeping its memory; `expect` and reserve() hold on.
  void clear();
  // Empties the store and gives its tables back; its fixed state stays.
  void release_tables();

  // The store as store_set sorts and walks it, once every value is added: the flat table,
  // or the buckets' slots in the order of their keys, each a list of chunks.
  bool bucketed() const { return bucketed_; }
  std::span<std::int32_t> flat_values() { return flat_.values(); }
  std::span<const std::int32_t> flat_values() const { return flat_.values(); }
  // Bucket slots in use, in the order of their keys: the buckets, or after split_crowded()
  // its order; and the slot at position j of it.
  std::size_t ordered_slots() const { return split_ ? ordered_ : buckets_; }
  std::size_t slot_at(std::size_t j) const { return split_ ? state_->order[j] : j; }
  // The radix keys that slot i holds: a bucket's, or a part's.
  key_range keys_of_slot(std::size_t i) const {
    return i < buckets_ ? keys_of(i) : state_->part_keys[i];
  }
  // Values in bucket slot b.
  std::size_t bucket_size(std::size_t b) const;
  // Where the chunks' values are, chunk c's at c * chunk_values(), and their links.
  std::int32_t* chunk_data() const;
  std::int32_t* link_data() const;
  // Calls f(at, first, n) for each chunk of bucket b that holds some of its offsets [from, to),
  // in order (with Reverse, last to first): its n values begin at arena index `first`, and the
  // first of them is at offset `at` of the bucket. The walk ends at the window's far edge.
  template <bool Reverse = false, class F>
  void for_each_chunk(std::size_t b, F f, std::size_t from = 0,
                      std::size_t to = std::numeric_limits<std::size_t>::max()) const {
    const bucket& k = state_->buckets[b];
    if (k.chunks == 0) return;
    const std::size_t size = bucket_size(b);
    const std::int32_t* const links = link_data();
    std::size_t at = Reverse ? (k.chunks - 1) * chunk_values_ : 0;
    const std::int32_t* const data = chunk_data();
    const auto wanted = [&](std::size_t a) { return a < to && a + chunk_values_ > from; };
    for (std::int32_t c = Reverse ? k.last : k.first; c != kNoChunk;) {
      if (Reverse ? at + chunk_values_ <= from : at >= to) return;
      const std::int32_t after = links[2 * c + (Reverse ? 1 : 0)];
      const std::size_t next = Reverse ? at - chunk_values_ : at + chunk_values_;
      // The next chunk's first lines and its links are asked for before this one is read:
      // chunks lie apart, and the processor's prefetchers find the stream of each only after
      // its first misses.
      if (after != kNoChunk && wanted(next)) {
        const std::int32_t* const q = data + static_cast<std::size_t>(after) * chunk_values_;
        for (std::size_t v = 0; v < kChunkLeadValues; v += kAheadValues) __builtin_prefetch(q + v);
        __builtin_prefetch(links + 2 * after);
      }
      if (wanted(at)) {
        f(at, static_cast<std::size_t>(c) * chunk_values_, std::min(chunk_values_, size - at));
      }
      at = next;
      c = after;
    }
  }
  // Whether slot i is sorted already, by count_together().
  bool counted(std::size_t i) const { return state_->counted[i]; }
  // The store's radix sort workspace; null when its fixed state cannot be had.
  sort_workspace* workspace() { return prepare() ? &state_->sorting : nullptr; }
  // Records in the buckets how full each one's last chunk is.
  void settle();

  // Splits the buckets that hold far more values than most (a sorted input's last one, laid
  // out by its first values) into parts by their own range of keys, in the slots past the
  // buckets, so that their sort spreads over the workers as the others' does: each worker
  // moves its store's values of them, reusing their chunks as it empties them. The first
  // store records the order. False when the memory cannot be had.
  static bool split_crowded(std::span<coordinate_store* const> stores, worker_pool* pool);

  // A bucket up to this size (512 KiB) is sorted in the scratch, which has twice that.
  static constexpr std::size_t kScratchValues = std::size_t{1} << 17;
  // A larger bucket is counted in place over at most this many stretches of its keys (the
  // first count finds which it occupies, the second counts each key of those): one count a
  // stretch and one a key of each occupied stretch fit the scratch.
  static constexpr std::size_t kStretches = std::size_t{1} << 16;

  // Most values that room() takes at once.
  static constexpr std::size_t kBatchValues = 4096;
  // Parts that the crowded buckets are split into at most, in all: each store's partly filled
  // last chunk of each is taken beside the chunks its values fill.
  static constexpr std::size_t kSplitParts = 256;

 private:
  // A store keeps one flat table up to this many values (8 MiB; with the scratch to sort it
  // through, half the last-level cache here), and buckets beyond. Below that the flat table's
  // radix passes run in the cache anyway and cost fewer instructions than the buckets.
  static constexpr std::size_t kFlatValues = std::size_t{1} << 21;
  // Values that choose the buckets' range when more than kFlatValues are expected.
  static constexpr std::size_t kSampleValues = std::size_t{1} << 16;
  // Values a chunk holds (8 KiB): a bucket's last chunk is partly filled, 2 MiB in all at most
  // with 256 buckets, 32 MiB with 4096. Stores of several workers each have a partly filled
  // chunk in every bucket: theirs are smaller, from kMinChunkValues (1 KiB) up, about
  // kChunksPerPart to each store's part of a bucket, so that those ends take about a quarter
  // of the values' room at most. Fewer and larger chunks cost less to walk: each one's first
  // lines and link are a miss of their own.
  static constexpr std::size_t kChunkValues = 2048;
  static constexpr std::size_t kMinChunkValues = 256;
  static constexpr std::size_t kChunksPerPart = 2;
  // Stores of several workers have at least this many buckets a worker, so that their sort,
  // a bucket at a time on each worker, ends on all of them at about the same time.
  static constexpr std::size_t kBucketsPerWorker = 4;
  // Buckets: enough that for the values the store holds at once (expect()) each has about
  // kScratchValues of uniform values, from 256 (a bucket by the leading byte) to 4096
  // (whose chunks' partly filled ends take 16 MiB on average).
  //
  // A bucket that holds more (values crowded in a narrow range) is counted in place, which
  // costs far less than sorting it in a table of its own.
  static constexpr std::size_t kMinBuckets = 256;
  static constexpr std::size_t kMaxBuckets = 4096;
  // A bucket holding more than kCrowdedShare times the average (and more than the scratch)
  // is crowded, and split; at most kMostCrowded of them. A sorted input read from a pipe,
  // laid out by its first values, crowds nearly all of them into the last bucket, which one
  // worker would sort alone.
  static constexpr std::size_t kCrowdedShare = 4;
  static constexpr std::size_t kMostCrowded = 4;
  // A crowded bucket whose values span at most 2^kCountedBits keys is not split but counted,
  // each store its own values side by side (count_together), not by one worker alone.
  static constexpr unsigned kCountedBits = 16;
  // Marks the end of a bucket's list of chunks.
  static constexpr std::int32_t kNoChunk = -1;
  // How far ahead of a bucket's next value its memory is asked for: a cache line. Two lines
  // ahead did no better.
  static constexpr std::size_t kAheadValues = 64 / sizeof(std::int32_t);
  // Values at the start of a chunk that a walk over the chunks asks for ahead: eight lines,
  // enough for the prefetchers to take the stream on (a whole chunk ahead did worse).
  static constexpr std::size_t kChunkLeadValues = 8 * kAheadValues;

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
    // After a crowded bucket was split (split_crowded): the slots in ascending order of their
    // keys, the crowded ones replaced by their parts, and each part's keys.
    std::array<std::uint16_t, kMaxBuckets> order;
    std::array<key_range, kMaxBuckets> part_keys;
    // Slots sorted already, by count_together().
    std::array<bool, kMaxBuckets> counted;
  };

  // Moves the flat table's values into buckets chosen from their range.
  bool start_buckets();
  // Makes the buckets in use empty, before they start or again.
  void reset_buckets();
  // The bucket of value x: its key less base_, from bit shift_ up, within 0..buckets_ - 1.
  std::size_t bucket_of(std::int32_t x) const { return bucket_in(x, base_, shift_, buckets_ - 1); }
  // The same for a layout of base, shift and last + 1 buckets, held by the caller.
  static std::size_t bucket_in(std::int32_t x, std::uint32_t base, unsigned shift,
                               std::size_t last) {
    const std::uint32_t key = radix_key(x);
    return key < base ? 0 : std::min<std::size_t>((key - base) >> shift, last);
  }
  // The radix keys that bucket b holds.
  key_range keys_of(std::size_t b) const;
  // Appends the k values at `values` to their buckets, in order, until one cannot be had;
  // returns how many were appended.
  std::size_t append_all(const std::int32_t* values, std::size_t k);
  // Appends x to bucket b. False when the memory cannot be had. The bucket's next cache line
  // is asked for a line ahead: a bucket's values come far apart, among those of a thousand
  // others, so no prefetcher follows them, and a line missed at its first store holds up the
  // stores behind it while it comes from memory. Past a chunk's last line it asks for a line
  // of another chunk, or of none: a prefetch never faults.
  bool append(std::size_t b, std::int32_t x) {
    return append(b, x, state_->next.data(), state_->end.data());
  }
  // The same, with the buckets' places `next` and `end` (state_'s) held by the caller.
  bool append(std::size_t b, std::int32_t x, std::int32_t** next, std::int32_t* const* end) {
    std::int32_t*& at = next[b];
    if (at == end[b] && !new_chunk(b)) return false;
    __builtin_prefetch(at + kAheadValues, 1);
    *at++ = x;
    return true;
  }
  // Gives bucket b a fresh chunk to append to.
  bool new_chunk(std::size_t b);

  // Sorts bucket i of the stores, whose keys lie in [lo, hi] (at most 2^kCountedBits of
  // them), by counting: each store counts its values on a worker of pool, and then writes
  // in its own chunks the keys of the positions they take in the order. False when the
  // memory cannot be had.
  static bool count_together(std::span<coordinate_store* const> stores, std::size_t i,
                             std::uint32_t lo, std::uint32_t hi, worker_pool* pool);
  // Moves the values of bucket i into parts [first, first + parts), part j taking keys from
  // base + j * 2^shift on; buffer holds a chunk. False when the memory cannot be had.
  bool move_into_parts(std::size_t i, std::size_t first, std::size_t parts, unsigned shift,
                       std::uint32_t base, std::int32_t* buffer);

  // The steps of split_crowded(). The crowded buckets of a set of stores, each with the
  // values of all the stores in it and the range of its keys over them: at most kMostCrowded,
  // the largest, in the order of their keys.
  struct crowded_buckets {
    std::array<std::size_t, kMostCrowded> bucket{}, size{};
    std::array<std::uint32_t, kMostCrowded> lo{}, hi{};
    std::size_t count = 0;
  };
  // A crowded bucket split into `parts` slots from `first` on, part j taking keys from
  // base + j * 2^shift on.
  struct bucket_split {
    std::size_t bucket, first, parts;
    unsigned shift;
    std::uint32_t base;
  };
  // The crowded buckets of stores, with their sizes; their keys' ranges not yet.
  static crowded_buckets find_crowded(std::span<coordinate_store* const> stores);
  // The ranges of c's keys over every store's values, each store's found on a worker of pool.
  static void find_key_ranges(std::span<coordinate_store* const> stores, crowded_buckets& c,
                              worker_pool* pool);
  // Every store makes room for slots up to next_slot and moves its values of the split
  // buckets there, each store on a worker of pool. False when the memory cannot be had.
  static bool move_split(std::span<coordinate_store* const> stores,
                         std::span<const bucket_split> splits, std::size_t next_slot,
                         worker_pool* pool);
  // The order of the slots once `splits` are made: each split bucket's parts in its place.
  void order_slots(std::span<const bucket_split> splits);

  std::size_t flat_limit_ = kFlatValues;  // the flat table's size at which buckets start
  std::size_t buckets_ = kMinBuckets;
  std::size_t slots_ = 0;  // bucket slots written since the buckets started: buckets_ and parts
  bool split_ = false;     // state_->order holds the slots' order, ordered_ of them
  std::size_t ordered_ = 0;
  std::int32_t free_ = kNoChunk;  // chunks emptied by a split, chained by their links
  std::size_t chunk_values_ = kChunkValues;
  std::size_t reserve_later_ = 0;  // values to reserve room for at the first room()
  std::size_t size_ = 0;
  bool bucketed_ = false;
  chunk_pool* shared_ = nullptr;  // where its chunks come from, when not its own arena_
  std::size_t taken_next_ = 0;    // the chunks taken from it and not yet used
  std::size_t taken_end_ = 0;
  mapped<state> state_;
  int_table flat_;   // the values while there are few
  int_table arena_;  // the buckets' chunks, once there are many
  // For chunk c of the arena, the next chunk of its bucket at 2c and the one before at 2c + 1.
  int_table links_;
  std::size_t chunks_ = 0;
  unsigned shift_ = 0;
  std::uint32_t base_ = 0;
};

// Bucket slot i of several stores that share a layout, taken as one: store by store, chunk by
// chunk. Calls f(at, p, n) for each piece that holds some of the slot's offsets [from, to), n
// values at p, the first at offset `at` of it; with Reverse, last to first.
template <bool Reverse = false, class Store, class F>
void for_each_piece(std::span<Store* const> stores, std::size_t i, F f, std::size_t from = 0,
                    std::size_t to = std::numeric_limits<std::size_t>::max()) {
  std::size_t at = 0;
  if (Reverse) {
    for (Store* s : stores) at += s->bucket_size(i);
  }
  for (std::size_t j = 0; j < stores.size(); ++j) {
    Store* const s = stores[Reverse ? stores.size() - 1 - j : j];
    const std::size_t size = s->bucket_size(i);
    if (size == 0) continue;
    if (Reverse) at -= size;
    if (Reverse ? at + size <= from : at >= to) return;
    if (at < to && at + size > from) {
      auto* const data = s->chunk_data();
      s->template for_each_chunk<Reverse>(
          i,
          [&](std::size_t offset, std::size_t first, std::size_t n) {
            f(at + offset, data + first, n);
          },
          from > at ? from - at : 0, to - at);
    }
    if (!Reverse) at += size;
  }
}

}  // namespace gapcover
