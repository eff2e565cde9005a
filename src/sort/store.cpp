#include "sort/store.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace gapcover {

bool coordinate_store::prepare() {
  return state_ || state_.allocate();
}

std::int32_t* coordinate_store::room(std::size_t k) {
  if (!prepare()) return nullptr;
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
  // Every bucket's last chunk may be part empty.
  const std::size_t chunks = values / kChunkValues + buckets_;
  return arena_.reserve(chunks * kChunkValues) && links_.reserve(2 * chunks);
}

void coordinate_store::clear() {
  size_ = 0;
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
  std::fill_n(state_->buckets.begin(), buckets_, bucket{kNoChunk, kNoChunk, 0, 0});
  std::fill_n(state_->next.begin(), buckets_, nullptr);
  std::fill_n(state_->end.begin(), buckets_, nullptr);
}

bool coordinate_store::start_buckets() {
  // The buckets split the range of the values so far into buckets_ aligned runs of 2^shift_ keys
  // from base_ on, so that the values of one bucket share every bit from shift_ up and their
  // sort skips the passes over those; values outside the range later go to the first or the
  // last bucket, which keeps the buckets in order. A narrow range across zero (keys either
  // side of 2^31) so spreads over the buckets, not into the two its top byte would give.
  const auto values = flat_.values();
  std::uint32_t lo = radix_key(values[0]), hi = lo;
  for (const std::int32_t x : values) {
    lo = std::min(lo, radix_key(x));
    hi = std::max(hi, radix_key(x));
  }
  const auto width = static_cast<unsigned>(std::bit_width(hi - lo));
  const auto bits = static_cast<unsigned>(std::countr_zero(buckets_));
  shift_ = width > bits ? width - bits : 0;
  const auto aligned = [&] { return shift_ >= 32 ? 0u : lo >> shift_ << shift_; };
  while (shift_ < 32 && ((hi - aligned()) >> shift_) >= buckets_) ++shift_;
  base_ = aligned();
  reset_buckets();
  bucketed_ = true;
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
  if (links_.room(2) == nullptr) return false;
  if (arena_.capacity() - arena_.size() < kChunkValues) {
    // Growing may move the arena: each bucket's place is its last chunk and how full that
    // is, which settle() records, and is pointed to again afterwards.
    settle();
    const bool grown = arena_.room(kChunkValues) != nullptr;
    std::int32_t* const now = arena_.values().data();
    for (std::size_t i = 0; i < buckets_; ++i) {
      const bucket& k = state_->buckets[i];
      if (k.last == kNoChunk) continue;
      end[i] = now + (static_cast<std::size_t>(k.last) + 1) * kChunkValues;
      next[i] = end[i] - (kChunkValues - k.used);
    }
    if (!grown) return false;
  }
  arena_.added(kChunkValues);
  links_.added(2);
  const auto chunk = static_cast<std::int32_t>(chunks_++);
  std::int32_t* const links = links_.values().data();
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
  next[b] = arena_.values().data() + static_cast<std::size_t>(chunk) * kChunkValues;
  end[b] = next[b] + kChunkValues;
  return true;
}

void coordinate_store::settle() {
  if (!bucketed_) return;
  for (std::size_t b = 0; b < buckets_; ++b) {
    if (state_->next[b] != nullptr) {
      state_->buckets[b].used =
          kChunkValues - static_cast<std::size_t>(state_->end[b] - state_->next[b]);
    }
  }
}

std::size_t coordinate_store::bucket_size(const bucket& b) {
  if (b.chunks == 0) return 0;
  return (b.chunks - 1) * kChunkValues + b.used;
}

void coordinate_store::gather(const bucket& b, std::int32_t* out) const {
  const std::int32_t* const data = arena_.values().data();
  for_each_chunk(b, [&](std::size_t at, std::size_t first, std::size_t n) {
    std::memcpy(out + at, data + first, n * sizeof *out);
  });
}

void coordinate_store::scatter_back(const bucket& b, const std::int32_t* in) {
  std::int32_t* const data = arena_.values().data();
  for_each_chunk(b, [&](std::size_t at, std::size_t first, std::size_t n) {
    std::memcpy(data + first, in + at, n * sizeof *in);
  });
}

bool coordinate_store::count_in_place(const bucket& b, key_range keys,
                                      std::span<std::int32_t> room) {
  // The keys less keys.low, cut into at most kStretches stretches of 2^shift keys each.
  const auto width = static_cast<unsigned>(std::bit_width(keys.high - keys.low));
  const unsigned shift = width > 16 ? width - 16 : 0;
  const std::size_t stretch_keys = std::size_t{1} << shift;
  auto* const counts = reinterpret_cast<std::uint32_t*>(room.data());
  std::fill_n(counts, kStretches, 0u);
  const std::int32_t* const data = arena_.values().data();
  for_each_chunk(b, [&](std::size_t, std::size_t first, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) ++counts[(radix_key(data[first + i]) - keys.low) >> shift];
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
    for_each_chunk(b, [&](std::size_t, std::size_t first, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t key = radix_key(data[first + i]) - keys.low;
        ++per_key[(counts[key >> shift] - 1) * stretch_keys + (key & (stretch_keys - 1))];
      }
    });
  }
  // The values written back in order, each as often as it was counted, chunk by chunk: the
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
  std::int32_t* const out = arena_.values().data();
  for_each_chunk(b, [&](std::size_t, std::size_t first, std::size_t n) {
    for (std::int32_t* at = out + first; n > 0;) {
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

bool coordinate_store::sort() {
  if (!prepare()) return false;
  settle();
  sort_workspace& work = state_->sorting;
  int_table scratch;
  if (!bucketed_) {
    if (flat_.size() >= radix_sort_threshold && !scratch.resize_for_overwrite(flat_.size())) {
      return false;
    }
    sort_coordinates(flat_.values(), scratch.values(), work);
    return true;
  }
  // Half of the scratch holds the bucket, the other half is room for the radix passes.
  if (!scratch.resize_for_overwrite(2 * kScratchValues)) return false;
  const auto here = scratch.values().first(kScratchValues);
  const auto room = scratch.values().subspan(kScratchValues);
  for (std::size_t i = 0; i < buckets_; ++i) {
    const bucket& b = state_->buckets[i];
    const std::size_t size = bucket_size(b);
    const key_range keys = keys_of(i);
    if (size <= kScratchValues) {
      gather(b, here.data());
      sort_coordinates(here.first(size), room, work, keys);
      scatter_back(b, here.data());
      continue;
    }
    // A bucket too large for the cache (values crowded in a narrow range) is counted where
    // it is, or else sorted in a table of its own, split in place first; the table is
    // returned at once.
    if (count_in_place(b, keys, scratch.values())) continue;
    int_table large;
    if (!large.resize_for_overwrite(size)) return false;
    gather(b, large.values().data());
    sort_coordinates(large.values(), room, work, keys);
    scatter_back(b, large.values().data());
  }
  return true;
}

}  // namespace gapcover
