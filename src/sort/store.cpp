#include "sort/store.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace gapcover {

void coordinate_store::expect(std::size_t expected, std::size_t held, unsigned stores) {
  flat_limit_ = expected > kFlatValues ? kSampleValues : kFlatValues;
  const std::size_t values = std::min(expected, held);
  const std::size_t wanted = std::bit_ceil(values / kScratchValues + 1);
  if (stores <= 1) {
    buckets_ = std::clamp(wanted, kMinBuckets, kMaxBuckets);
    chunk_values_ = kChunkValues;
    reserve_later_ = held < expected ? held : 0;
    return;
  }
  // Such a store is laid out by the first values of all (start_buckets(layout)), never flat.
  // It has as many buckets as one worker's at least, so that a bucket's range takes two radix
  // passes and not three.
  flat_limit_ = 0;
  buckets_ = std::clamp(wanted, std::max(kMinBuckets, std::bit_ceil(kBucketsPerWorker * stores)),
                        kMaxBuckets);
  chunk_values_ =
      std::clamp(std::bit_floor(values / (4 * stores * buckets_)), kMinChunkValues, kChunkValues);
}

bool coordinate_store::prepare() {
  return state_ || state_.allocate();
}

std::int32_t* coordinate_store::room(std::size_t k) {
  if (!prepare()) return nullptr;
  if (reserve_later_ != 0) {
    // The room for all it holds at once, taken with the first values, after the buffers of
    // reading: without it, it grows as it goes.
    const std::size_t held = reserve_later_;
    reserve_later_ = 0;
    reserve(held);
  }
  if (bucketed_) return state_->batch.data();
  return flat_.room(k);
}

bool coordinate_store::added(std::size_t k) {
  if (!bucketed_) {
    size_ += k;
    flat_.added(k);
#ifndef GAPCOVER_NO_FAST_PATHS
    if (flat_.size() >= flat_limit_) return start_buckets();
#endif
    return true;
  }
  const std::size_t put = append_all(state_->batch.data(), k);
  size_ += put;
  return put == k;
}

bool coordinate_store::add(const std::int32_t* values, std::size_t k) {
  while (k > 0 && !bucketed_) {
    // Into the flat table a batch at a time, so that buckets start where room() has them.
    const std::size_t m = std::min(k, kBatchValues);
    std::int32_t* const at = room(m);
    if (at == nullptr) return false;
    std::memcpy(at, values, m * sizeof *values);
    if (!added(m)) return false;
    values += m;
    k -= m;
  }
  // Into the buckets straight from where the values are, with no batch between.
  const std::size_t put = append_all(values, k);
  size_ += put;
  return put == k;
}

std::size_t coordinate_store::append_all(const std::int32_t* values, std::size_t k) {
  for (std::size_t i = 0; i < k; ++i) {
    const std::int32_t x = values[i];
    if (!append(bucket_of(x), x)) return i;
  }
  return k;
}

bool coordinate_store::reserve(std::size_t values) {
  // A store that stays flat for that many values keeps them in its flat table; one that
  // shares its chunks has them reserved already.
  if (!bucketed_ && values <= flat_limit_) return flat_.reserve(values);
  if (shared_ != nullptr) return true;
  // The flat table's sample comes first, then the buckets, every one of whose last chunk
  // may be part empty: room for both, or for neither, so that a reservation that leaves no
  // room for the sample is not taken.
  const std::size_t chunks = values / chunk_values_ + buckets_;
  if ((bucketed_ || flat_.reserve(flat_limit_)) && arena_.reserve(chunks * chunk_values_) &&
      links_.reserve(2 * chunks)) {
    return true;
  }
  if (arena_.size() == 0) arena_.release();
  if (links_.size() == 0) links_.release();
  if (flat_.size() == 0) flat_.release();
  return false;
}

void coordinate_store::clear() {
  size_ = 0;
  taken_next_ = taken_end_ = 0;
  bucketed_ = false;
  chunks_ = 0;
  flat_.clear();
  arena_.clear();
  links_.clear();
  if (state_) reset_buckets();
}

void coordinate_store::release_tables() {
  clear();
  flat_.release();
  arena_.release();
  links_.release();
}

void coordinate_store::reset_buckets() {
  // The parts of a split too, when there were any.
  slots_ = std::max(slots_, buckets_);
  std::fill_n(state_->buckets.begin(), slots_, bucket{kNoChunk, kNoChunk, 0, 0});
  std::fill_n(state_->next.begin(), slots_, nullptr);
  std::fill_n(state_->end.begin(), slots_, nullptr);
  std::fill_n(state_->counted.begin(), slots_, false);
  slots_ = buckets_;
  split_ = false;
  ordered_ = 0;
  free_ = kNoChunk;
}

coordinate_store::layout coordinate_store::layout_for(std::span<const std::int32_t> sample) const {
  // The buckets split the range of the sample into buckets_ aligned runs of 2^shift keys from
  // base on, so that the values of one bucket share every bit from shift up and their sort
  // skips the passes over those; values outside the range later go to the first or the last
  // bucket, which keeps the buckets in order. A narrow range across zero (keys either side of
  // 2^31) so spreads over the buckets, not into the two its top byte would give.
  std::uint32_t lo = radix_key(sample[0]), hi = lo;
  for (const std::int32_t x : sample) {
    lo = std::min(lo, radix_key(x));
    hi = std::max(hi, radix_key(x));
  }
  return spread(lo, hi, buckets_);
}

coordinate_store::layout coordinate_store::spread(std::uint32_t lo, std::uint32_t hi,
                                                  std::size_t runs) {
  const auto width = static_cast<unsigned>(std::bit_width(hi - lo));
  const auto bits = static_cast<unsigned>(std::countr_zero(runs));
  layout l;
  l.shift = width > bits ? width - bits : 0;
  const auto aligned = [&] { return l.shift >= 32 ? 0u : lo >> l.shift << l.shift; };
  while (l.shift < 32 && ((hi - aligned()) >> l.shift) >= runs) ++l.shift;
  l.base = aligned();
  return l;
}

bool coordinate_store::start_buckets(const layout& l) {
  if (!prepare()) return false;
  shift_ = l.shift;
  base_ = l.base;
  reset_buckets();
  bucketed_ = true;
  return true;
}

bool coordinate_store::start_buckets() {
  const auto values = flat_.values();
  if (!start_buckets(layout_for(values))) return false;
  for (const std::int32_t x : values) {
    if (!append(bucket_of(x), x)) {
      // The flat table keeps every value still: the buckets start again later, or never.
      const std::size_t kept = size_;
      clear();
      size_ = kept;
      flat_.added(kept);
      return false;
    }
  }
  flat_.release();
  return true;
}

std::size_t coordinate_store::bucket_of(std::int32_t x) const {
  const std::uint32_t key = radix_key(x);
  if (key < base_) return 0;
  return std::min<std::size_t>((key - base_) >> shift_, buckets_ - 1);
}

key_range coordinate_store::keys_of(std::size_t b) const {
  // The first and the last bucket also take the values below and above the range.
  key_range keys;
  if (shift_ >= 32) return keys;
  if (b > 0) keys.low = base_ + (static_cast<std::uint32_t>(b) << shift_);
  if (b + 1 < buckets_) {
    keys.high = base_ + (static_cast<std::uint32_t>(b + 1) << shift_) - 1;
  }
  return keys;
}

bool coordinate_store::new_chunk(std::size_t b) {
  auto& next = state_->next;
  auto& end = state_->end;
  std::int32_t chunk = kNoChunk;
  if (free_ != kNoChunk) {
    // A chunk that a split emptied.
    chunk = free_;
    free_ = link_data()[2 * chunk];
  } else if (shared_ != nullptr) {
    // From the chunks that the workers' stores share, in no order between them.
    if (taken_next_ == taken_end_) {
      std::size_t first = 0, count = 0;
      shared_->take(first, count);
      if (count == 0) return false;
      taken_next_ = first;
      taken_end_ = first + count;
    }
    chunk = static_cast<std::int32_t>(taken_next_++);
  } else {
    if (links_.room(2) == nullptr) return false;
    if (arena_.capacity() - arena_.size() < chunk_values_) {
      // Growing may move the arena: each bucket's place is its last chunk and how full that
      // is, which settle() records, and is pointed to again afterwards.
      settle();
      const bool grown = arena_.room(chunk_values_) != nullptr;
      std::int32_t* const now = arena_.values().data();
      for (std::size_t i = 0; i < slots_; ++i) {
        const bucket& k = state_->buckets[i];
        if (k.last == kNoChunk) continue;
        end[i] = now + (static_cast<std::size_t>(k.last) + 1) * chunk_values_;
        next[i] = end[i] - (chunk_values_ - k.used);
      }
      if (!grown) return false;
    }
    arena_.added(chunk_values_);
    links_.added(2);
    chunk = static_cast<std::int32_t>(chunks_++);
  }
  // A chunk's links are written only by the store that took it.
  std::int32_t* const links = link_data();
  links[2 * chunk] = kNoChunk;
  bucket& k = state_->buckets[b];
  links[2 * chunk + 1] = k.last;
  if (k.last == kNoChunk) {
    k.first = chunk;
  } else {
    links[2 * k.last] = chunk;
  }
  k.last = chunk;
  ++k.chunks;
  next[b] = chunk_data() + static_cast<std::size_t>(chunk) * chunk_values_;
  end[b] = next[b] + chunk_values_;
  return true;
}

bool chunk_pool::reserve(std::size_t chunks, std::size_t chunk_values, std::size_t store_values,
                         unsigned stores) {
  if (!values_.allocate(std::max<std::size_t>(chunks * chunk_values, 1) * sizeof(std::int32_t),
                        true) ||
      !links_.allocate(std::max<std::size_t>(2 * chunks, 1) * sizeof(std::int32_t), true)) {
    values_.release();
    return false;
  }
  // A take is 2 MiB, a huge page's worth, which saves faults. A huge page is zeroed whole at
  // its first touch, so only the takes that the values fill are in huge pages: takes are
  // handed out in turn, and those past them, most stores' last, are mostly empty. A store
  // with less than a take has none in huge pages.
  const std::size_t store_bytes = store_values * sizeof(std::int32_t);
  if (store_bytes >= kTakeBytes) {
    values_.advise_huge_pages(store_bytes * stores / kTakeBytes * kTakeBytes);
  }
  chunks_ = chunks;
  chunk_values_ = chunk_values;
  next_.store(0, std::memory_order_relaxed);
  return true;
}

void chunk_pool::release() {
  values_.release();
  links_.release();
  chunks_ = 0;
}

void coordinate_store::settle() {
  if (!bucketed_) return;
  for (std::size_t b = 0; b < slots_; ++b) {
    if (state_->next[b] != nullptr) {
      state_->buckets[b].used =
          chunk_values_ - static_cast<std::size_t>(state_->end[b] - state_->next[b]);
    }
  }
}

std::int32_t* coordinate_store::chunk_data() const {
  return shared_ != nullptr ? shared_->values() : const_cast<std::int32_t*>(arena_.values().data());
}

std::int32_t* coordinate_store::link_data() const {
  return shared_ != nullptr ? shared_->links() : const_cast<std::int32_t*>(links_.values().data());
}

std::size_t coordinate_store::bucket_size(std::size_t b) const {
  if (!bucketed_) return 0;
  const bucket& k = state_->buckets[b];
  if (k.chunks == 0) return 0;
  return (k.chunks - 1) * chunk_values_ + k.used;
}

bool coordinate_store::count_in_place(std::span<coordinate_store* const> stores, std::size_t i,
                                      key_range keys, std::span<std::int32_t> room) {
  // The keys less keys.low, cut into at most kStretches stretches of 2^shift keys each.
  const auto width = static_cast<unsigned>(std::bit_width(keys.high - keys.low));
  const unsigned shift = width > 16 ? width - 16 : 0;
  const std::size_t stretch_keys = std::size_t{1} << shift;
  auto* const counts = reinterpret_cast<std::uint32_t*>(room.data());
  std::fill_n(counts, kStretches, 0u);
  for_each_piece(stores, i, [&](std::size_t, const std::int32_t* p, std::size_t n) {
    for (std::size_t j = 0; j < n; ++j) ++counts[(radix_key(p[j]) - keys.low) >> shift];
  });
  // Stretches of one key are counted already; else each occupied stretch gets a count for
  // each of its keys, after the stretches' own, and [counts[s] - 1] names it.
  std::uint32_t* per_key = counts;
  if (shift > 0) {
    per_key = counts + kStretches;
    std::size_t used = 0;
    for (std::size_t s = 0; s < kStretches; ++s) {
      if (counts[s] == 0) continue;
      if (used + stretch_keys > room.size() - kStretches) return false;
      counts[s] = static_cast<std::uint32_t>(used / stretch_keys + 1);
      used += stretch_keys;
    }
    std::fill_n(per_key, used, 0u);
    for_each_piece(stores, i, [&](std::size_t, const std::int32_t* p, std::size_t n) {
      for (std::size_t j = 0; j < n; ++j) {
        const std::uint32_t key = radix_key(p[j]) - keys.low;
        ++per_key[(counts[key >> shift] - 1) * stretch_keys + (key & (stretch_keys - 1))];
      }
    });
  }
  // The values written back in order, each as often as it was counted, piece by piece: the
  // next key to write is at stretch s, key k of it, `left` more times.
  const auto count_of = [&](std::size_t s, std::size_t k) {
    return shift == 0 ? counts[s] : per_key[(counts[s] - 1) * stretch_keys + k];
  };
  std::size_t s = 0, k = 0;
  std::uint32_t left = 0;
  const auto advance = [&] {
    for (;; k = 0, ++s) {
      if (counts[s] == 0) continue;
      for (; k < stretch_keys; ++k) {
        if ((left = count_of(s, k)) > 0) return;
      }
    }
  };
  for_each_piece(stores, i, [&](std::size_t, std::int32_t* at, std::size_t n) {
    while (n > 0) {
      if (left == 0) advance();
      const auto x = static_cast<std::int32_t>(
          (keys.low + static_cast<std::uint32_t>((s << shift) + k)) ^ 0x80000000u);
      const std::size_t m = std::min<std::size_t>(n, left);
      std::fill_n(at, m, x);
      at += m;
      n -= m;
      left -= static_cast<std::uint32_t>(m);
      if (left == 0) ++k;
    }
  });
  return true;
}

bool coordinate_store::sort_bucket(std::span<coordinate_store* const> stores, std::size_t i,
                                   std::span<std::int32_t> scratch, sort_workspace& work) {
  std::size_t size = 0;
  for (const coordinate_store* s : stores) size += s->bucket_size(i);
  if (size == 0 || stores[0]->state_->counted[i]) return true;
  const key_range keys = stores[0]->keys_of_slot(i);
  // Half of the scratch holds the bucket, the other half is room for the radix passes.
  const auto here = scratch.first(kScratchValues);
  const auto room = scratch.subspan(kScratchValues);
  const auto gather = [&](std::int32_t* out) {
    for_each_piece(stores, i, [&](std::size_t at, const std::int32_t* p, std::size_t n) {
      std::memcpy(out + at, p, n * sizeof *out);
    });
  };
  const auto scatter_back = [&](const std::int32_t* in) {
    for_each_piece(stores, i, [&](std::size_t at, std::int32_t* p, std::size_t n) {
      std::memcpy(p, in + at, n * sizeof *in);
    });
  };
  if (size <= kScratchValues) {
    gather(here.data());
    sort_coordinates(here.first(size), room, work, keys);
    scatter_back(here.data());
    return true;
  }
  // A bucket too large for the cache (values crowded in a narrow range) is counted where it
  // is, or else sorted in a table of its own, which is returned at once.
  if (count_in_place(stores, i, keys, scratch)) return true;
  int_table large;
  if (!large.resize_for_overwrite(size)) return false;
  gather(large.values().data());
  sort_coordinates(large.values(), room, work, keys);
  scatter_back(large.values().data());
  return true;
}

bool coordinate_store::sort_together(std::span<coordinate_store* const> stores, worker_pool* pool,
                                     std::span<char> spare) {
  coordinate_store& first = *stores[0];
  if (!first.prepare()) return false;
  if (!first.bucketed_) {
    // A flat table, sorted through a second one as large once it is past the radix sort's
    // threshold.
    int_table scratch;
    if (first.flat_.size() >= radix_sort_threshold &&
        !scratch.resize_for_overwrite(first.flat_.size())) {
      return false;
    }
    sort_coordinates(first.flat_.values(), scratch.values(), first.state_->sorting);
    return true;
  }
  for (coordinate_store* s : stores) s->settle();
  if (!split_crowded(stores, pool)) return false;
  // Every worker's scratch in the spare memory, whose pages are in memory already (the first
  // touches of fresh pages cost several microseconds each here), or else in one mapping,
  // given back once they are done: one given back while the others sort stops each of them
  // to flush its translations.
  const unsigned workers = pool != nullptr ? pool->size() : 1;
  constexpr std::size_t kScratch = 2 * kScratchValues;
  int_table table;
  std::span<std::int32_t> scratches;
  if (spare.size() / sizeof(std::int32_t) >= workers * kScratch &&
      reinterpret_cast<std::uintptr_t>(spare.data()) % alignof(std::int32_t) == 0) {
    scratches = {reinterpret_cast<std::int32_t*>(spare.data()), workers * kScratch};
  } else if (table.resize_for_overwrite(workers * kScratch)) {
    scratches = table.values();
  } else {
    return false;
  }
  std::atomic<bool> ok{true};
  std::atomic<std::size_t> next{0};
  auto sort_buckets = [&](unsigned w) {
    // Each worker its scratch, and a workspace: the store's own for the workers that have one.
    const auto scratch = scratches.subspan(w * kScratch, kScratch);
    mapped<sort_workspace> own;
    sort_workspace* work = w < stores.size() && stores[w]->prepare() ? &stores[w]->state_->sorting
                           : own.allocate()                          ? &*own
                                                                     : nullptr;
    if (work == nullptr) {
      ok.store(false, std::memory_order_relaxed);
      return;
    }
    for (std::size_t i;
         ok.load(std::memory_order_relaxed) &&
         (i = next.fetch_add(1, std::memory_order_relaxed)) < first.ordered_slots();) {
      if (!sort_bucket(stores, first.slot_at(i), scratch, *work)) {
        ok.store(false, std::memory_order_relaxed);
      }
    }
  };
  execute_on_workers(pool, sort_buckets);
  return ok;
}

bool coordinate_store::move_into_parts(std::size_t i, std::size_t first, std::size_t parts,
                                       unsigned shift, std::uint32_t base, std::int32_t* buffer) {
  bucket& k = state_->buckets[i];
  const std::size_t size = bucket_size(i);
  std::int32_t c = k.first;
  k = bucket{kNoChunk, kNoChunk, 0, 0};
  state_->next[i] = state_->end[i] = nullptr;
  // Each chunk's values are taken out before the chunk is freed for the parts to reuse.
  for (std::size_t at = 0; c != kNoChunk; at += chunk_values_) {
    const std::size_t n = std::min(chunk_values_, size - at);
    std::memcpy(buffer, chunk_data() + static_cast<std::size_t>(c) * chunk_values_,
                n * sizeof *buffer);
    std::int32_t* const links = link_data();
    const std::int32_t after = links[2 * c];
    links[2 * c] = free_;
    free_ = c;
    c = after;
    for (std::size_t j = 0; j < n; ++j) {
      const std::int32_t x = buffer[j];
      const std::size_t part = std::min<std::size_t>((radix_key(x) - base) >> shift, parts - 1);
      if (!append(first + part, x)) return false;
    }
  }
  return true;
}

bool coordinate_store::count_together(std::span<coordinate_store* const> stores, std::size_t i,
                                      std::uint32_t lo, std::uint32_t hi, worker_pool* pool) {
  // One key: sorted as it is.
  if (lo == hi) {
    stores[0]->state_->counted[i] = true;
    return true;
  }
  // Each store's counts of each key, then the counts of all, kept apart: the stores write
  // their values back side by side, each from the position its values take in the order.
  const std::size_t keys = std::size_t{hi - lo} + 1;
  mapped_bytes table;
  if (!table.allocate((stores.size() + 1) * keys * sizeof(std::uint32_t), true)) return false;
  auto* const counts = static_cast<std::uint32_t*>(table.data());
  std::uint32_t* const all = counts + stores.size() * keys;
  std::atomic<std::size_t> next{0};
  auto count = [&](unsigned) {
    for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < stores.size();) {
      std::uint32_t* const mine = counts + k * keys;
      for_each_piece(stores.subspan(k, 1), i,
                     [&](std::size_t, const std::int32_t* p, std::size_t n) {
                       for (std::size_t j = 0; j < n; ++j) ++mine[radix_key(p[j]) - lo];
                     });
    }
  };
  execute_on_workers(pool, count);
  for (std::size_t k = 0; k < stores.size(); ++k) {
    for (std::size_t key = 0; key < keys; ++key) all[key] += counts[k * keys + key];
  }
  next.store(0, std::memory_order_relaxed);
  auto write = [&](unsigned) {
    for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < stores.size();) {
      if (stores[k]->bucket_size(i) == 0) continue;
      // The first position of store k's values, and the key there.
      std::size_t at = 0;
      for (std::size_t j = 0; j < k; ++j) at += stores[j]->bucket_size(i);
      std::size_t key = 0;
      std::uint64_t left = all[0];
      while (left <= at) {
        at -= left;
        left = all[++key];
      }
      left -= at;
      for_each_piece(stores.subspan(k, 1), i, [&](std::size_t, std::int32_t* p, std::size_t n) {
        while (n > 0) {
          while (left == 0) left = all[++key];
          const auto m = static_cast<std::size_t>(std::min<std::uint64_t>(n, left));
          std::fill_n(
              p, m,
              static_cast<std::int32_t>((lo + static_cast<std::uint32_t>(key)) ^ 0x80000000u));
          p += m;
          n -= m;
          left -= m;
        }
      });
    }
  };
  execute_on_workers(pool, write);
  stores[0]->state_->counted[i] = true;
  return true;
}

bool coordinate_store::split_crowded(std::span<coordinate_store* const> stores, worker_pool* pool) {
  coordinate_store& first = *stores[0];
  // A bucket is crowded past kCrowdedShare times the average and the scratch's size; at most
  // kMostCrowded of them, the largest, are split, into parts of about half the scratch each,
  // kSplitParts in all at most.
  std::size_t total = 0;
  std::array<std::size_t, kMostCrowded> crowded{};
  std::array<std::size_t, kMostCrowded> sizes{};
  std::size_t count = 0;
  for (const coordinate_store* s : stores) total += s->size();
  for (std::size_t i = 0; i < first.buckets_; ++i) {
    std::size_t size = 0;
    for (const coordinate_store* s : stores) size += s->bucket_size(i);
    if (size <= kScratchValues || size <= kCrowdedShare * (total / first.buckets_)) continue;
    std::size_t at = count < kMostCrowded ? count++ : kMostCrowded;
    if (at == kMostCrowded) {
      // Full: it takes the place of the smallest, if it is larger.
      at = static_cast<std::size_t>(std::min_element(sizes.begin(), sizes.end()) - sizes.begin());
      if (sizes[at] >= size) continue;
    }
    crowded[at] = i;
    sizes[at] = size;
  }
  const std::size_t room = std::min(kMaxBuckets - first.buckets_, kSplitParts);
  if (count == 0 || room < 2 * count) return true;
  // In the order of their keys (they are few).
  for (std::size_t a = 1; a < count; ++a) {
    for (std::size_t b = a; b > 0 && crowded[b - 1] > crowded[b]; --b) {
      std::swap(crowded[b - 1], crowded[b]);
      std::swap(sizes[b - 1], sizes[b]);
    }
  }

  // The range of each one's keys, over every store's values of it, each store's found on a
  // worker.
  std::array<std::uint32_t, kMostCrowded> lo, hi;
  lo.fill(0xffffffffu);
  hi.fill(0);
  {
    std::mutex mutex;
    std::atomic<std::size_t> next{0};
    auto find = [&](unsigned) {
      for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < stores.size();) {
        const coordinate_store& s = *stores[k];
        for (std::size_t c = 0; c < count; ++c) {
          std::uint32_t low = 0xffffffffu, high = 0;
          s.for_each_chunk(crowded[c], [&](std::size_t, std::size_t at, std::size_t n) {
            const std::int32_t* const p = s.chunk_data() + at;
            for (std::size_t j = 0; j < n; ++j) {
              low = std::min(low, radix_key(p[j]));
              high = std::max(high, radix_key(p[j]));
            }
          });
          const std::lock_guard<std::mutex> hold(mutex);
          lo[c] = std::min(lo[c], low);
          hi[c] = std::max(hi[c], high);
        }
      }
    };
    execute_on_workers(pool, find);
  }
  // Parts for each: a power of two, about one for each half scratch of its values, within the
  // slots past the buckets; one whose keys are few is counted in place instead.
  struct split {
    std::size_t bucket, first, parts;
    unsigned shift;
    std::uint32_t base;
  };
  std::array<split, kMostCrowded> splits{};
  std::array<std::size_t, kMostCrowded> narrow{};
  std::size_t next_slot = first.buckets_, made = 0, narrow_count = 0;
  for (std::size_t c = 0; c < count; ++c) {
    const auto width = static_cast<unsigned>(std::bit_width(hi[c] - lo[c]));
    if (width <= kCountedBits) {
      narrow[narrow_count++] = c;
      continue;
    }
    const std::size_t parts =
        std::min(std::bit_floor(room / count), std::bit_ceil(sizes[c] / (kScratchValues / 2) + 1));
    const layout l = spread(lo[c], hi[c], parts);
    const split p{crowded[c], next_slot, parts, l.shift, l.base};
    for (std::size_t j = 0; j < parts; ++j) {
      const std::uint64_t low = std::uint64_t{p.base} + (std::uint64_t{j} << p.shift);
      const std::uint64_t high = j + 1 == parts ? hi[c] : low + (std::uint64_t{1} << p.shift) - 1;
      first.state_->part_keys[p.first + j] = {static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                                  std::max<std::uint64_t>(low, lo[c]), hi[c])),
                                              static_cast<std::uint32_t>(high)};
    }
    next_slot += parts;
    splits[made++] = p;
  }
  for (std::size_t m = 0; m < narrow_count; ++m) {
    const std::size_t c = narrow[m];
    if (!count_together(stores, crowded[c], lo[c], hi[c], pool)) return false;
  }
  if (made == 0) return true;

  // Every store makes room for the parts and moves its values of the crowded buckets there,
  // on the worker of its own index (with fewer workers, each takes the stores left).
  for (coordinate_store* s : stores) {
    std::fill(s->state_->buckets.begin() + static_cast<std::ptrdiff_t>(s->slots_),
              s->state_->buckets.begin() + static_cast<std::ptrdiff_t>(next_slot),
              bucket{kNoChunk, kNoChunk, 0, 0});
    std::fill(s->state_->next.begin() + static_cast<std::ptrdiff_t>(s->slots_),
              s->state_->next.begin() + static_cast<std::ptrdiff_t>(next_slot), nullptr);
    std::fill(s->state_->end.begin() + static_cast<std::ptrdiff_t>(s->slots_),
              s->state_->end.begin() + static_cast<std::ptrdiff_t>(next_slot), nullptr);
    s->slots_ = std::max(s->slots_, next_slot);
  }
  std::atomic<bool> ok{true};
  std::atomic<std::size_t> next{0};
  auto move = [&](unsigned) {
    int_table buffer;
    if (!buffer.resize_for_overwrite(kChunkValues)) {
      ok.store(false, std::memory_order_relaxed);
      return;
    }
    for (std::size_t k; ok.load(std::memory_order_relaxed) &&
                        (k = next.fetch_add(1, std::memory_order_relaxed)) < stores.size();) {
      coordinate_store& s = *stores[k];
      for (std::size_t m = 0; m < made; ++m) {
        const split& p = splits[m];
        if (!s.move_into_parts(p.bucket, p.first, p.parts, p.shift, p.base,
                               buffer.values().data())) {
          ok.store(false, std::memory_order_relaxed);
          break;
        }
      }
      s.settle();
    }
  };
  execute_on_workers(pool, move);
  if (!ok) return false;

  // The order of the slots: each split bucket's parts in its place.
  std::size_t at = 0, m = 0;
  for (std::size_t i = 0; i < first.buckets_; ++i) {
    if (m < made && splits[m].bucket == i) {
      for (std::size_t j = 0; j < splits[m].parts; ++j) {
        first.state_->order[at++] = static_cast<std::uint16_t>(splits[m].first + j);
      }
      ++m;
    } else {
      first.state_->order[at++] = static_cast<std::uint16_t>(i);
    }
  }
  first.ordered_ = at;
  first.split_ = true;
  return true;
}

bool coordinate_store::sort() {
  coordinate_store* const self = this;
  return sort_together({&self, 1}, nullptr);
}

void store_set::index_slots() {
  const coordinate_store& first = *stores_[0];
  if (!first.bucketed_) return;
  const std::size_t slots = first.ordered_slots();
  if (!starts_.allocate((slots + 1) * sizeof(std::size_t))) return;
  auto* const starts = static_cast<std::size_t*>(starts_.data());
  std::size_t at = 0;
  for (std::size_t j = 0; j < slots; ++j) {
    starts[j] = at;
    for (const coordinate_store* s : stores_) at += s->bucket_size(first.slot_at(j));
  }
  starts[slots] = at;
}

}  // namespace gapcover
