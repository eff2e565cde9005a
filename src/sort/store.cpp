#include "sort/store.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "sys/fast_paths.hpp"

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
  chunk_values_ = std::clamp(std::bit_floor(values / (kChunksPerPart * stores * buckets_)),
                             kMinChunkValues, kChunkValues);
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
    if (fast_paths && flat_.size() >= flat_limit_) return start_buckets();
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
  // The layout and the buckets' places in locals: the values stored could alias the store's
  // own fields, which would be read again for every value.
  const std::uint32_t base = base_;
  const unsigned shift = shift_;
  const std::size_t last = buckets_ - 1;
  std::int32_t** const next = state_->next.data();
  std::int32_t* const* const end = state_->end.data();
  for (std::size_t i = 0; i < k; ++i) {
    const std::int32_t x = values[i];
    if (!append(bucket_in(x, base, shift, last), x, next, end)) return i;
  }
  return k;
}

bool coordinate_store::reserve(std::size_t values) {
  // A store that stays flat for that many values keeps them in its flat table; one that
  // shares its chunks has them reserved already.
  if (!bucketed_ && values <= flat_limit_) return flat_.reserve(values);
  if (shared_ != nullptr) return true;
  // The flat table's sample comes first, then the buckets, every one of whose last chunk
  // may be partly filled: room for both, or for neither, so that a reservation that leaves no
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
  // The buckets split the range of the sample into buckets_ aligned parts of 2^shift keys from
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
                                                  std::size_t parts) {
  const auto width = static_cast<unsigned>(std::bit_width(hi - lo));
  const auto bits = static_cast<unsigned>(std::countr_zero(parts));
  layout l;
  l.shift = width > bits ? width - bits : 0;
  const auto aligned = [&] { return l.shift >= 32 ? 0u : lo >> l.shift << l.shift; };
  while (l.shift < 32 && ((hi - aligned()) >> l.shift) >= parts) ++l.shift;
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

}  // namespace gapcover
