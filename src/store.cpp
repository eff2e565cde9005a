#include "store.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "sort.hpp"

namespace gapcover {

namespace {}  // namespace

std::int32_t* coordinate_store::room(std::size_t k) {
  if (bucketed_) return batch_.data();
  return flat_.room(k);
}

bool coordinate_store::added(std::size_t k) {
  size_ += k;
  if (!bucketed_) {
    flat_.added(k);
#ifndef GAPCOVER_NO_FAST_PATHS
    if (flat_.size() >= flat_limit_) return start_buckets();
#endif
    return true;
  }
  for (std::size_t i = 0; i < k; ++i) {
    const std::int32_t x = batch_[i];
    if (!append(bucket_of(x), x)) return false;
  }
  return true;
}

bool coordinate_store::start_buckets() {
  // The buckets split the range of the values so far by its top eight varying bits; values
  // outside it later go to the first or the last bucket, which keeps the buckets in order.
  const auto values = flat_.values();
  std::uint32_t lo = radix_key(values[0]), hi = lo;
  for (const std::int32_t x : values) {
    lo = std::min(lo, radix_key(x));
    hi = std::max(hi, radix_key(x));
  }
  const auto width = static_cast<unsigned>(std::bit_width(lo ^ hi));
  shift_ = width > 8 ? width - 8 : 0;
  base_ = lo >> shift_;
  bucketed_ = true;
  for (const std::int32_t x : values) {
    if (!append(bucket_of(x), x)) return false;
  }
  flat_.release();
  return true;
}

std::size_t coordinate_store::bucket_of(std::int32_t x) const {
  const std::uint32_t high = radix_key(x) >> shift_;
  const std::uint32_t b = high - base_;  // wraps for values below the range
  if (b < kBuckets) return b;
  return high < base_ ? 0 : kBuckets - 1;
}

bool coordinate_store::new_chunk(std::size_t b) {
  if (arena_.capacity() - arena_.size() < kChunkValues) {
    // Growing may move the arena: keep every bucket's place as an offset meanwhile.
    std::int32_t* const old = arena_.values().data();
    std::array<std::size_t, kBuckets> next_at{}, end_at{};
    for (std::size_t i = 0; i < kBuckets; ++i) {
      if (next_[i] == nullptr) continue;
      next_at[i] = static_cast<std::size_t>(next_[i] - old);
      end_at[i] = static_cast<std::size_t>(end_[i] - old);
    }
    if (arena_.room(kChunkValues) == nullptr) return false;
    std::int32_t* const now = arena_.values().data();
    for (std::size_t i = 0; i < kBuckets; ++i) {
      if (next_[i] == nullptr) continue;
      next_[i] = now + next_at[i];
      end_[i] = now + end_at[i];
    }
  }
  arena_.added(kChunkValues);
  std::int32_t* const now = arena_.values().data();
  if (next_[b] != nullptr) buckets_[b].used = kChunkValues;
  buckets_[b].chunks.push_back(static_cast<std::uint32_t>(chunks_));
  next_[b] = now + chunks_ * kChunkValues;
  end_[b] = next_[b] + kChunkValues;
  ++chunks_;
  return true;
}

void coordinate_store::settle() {
  for (std::size_t b = 0; b < kBuckets; ++b) {
    if (next_[b] != nullptr)
      buckets_[b].used = kChunkValues - static_cast<std::size_t>(end_[b] - next_[b]);
  }
}

std::size_t coordinate_store::bucket_size(const bucket& b) const {
  if (b.chunks.empty()) return 0;
  return (b.chunks.size() - 1) * kChunkValues + b.used;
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

bool coordinate_store::sort() {
  settle();
  int_table scratch;
  if (!bucketed_) {
    if (flat_.size() >= radix_sort_threshold && !scratch.resize_for_overwrite(flat_.size())) {
      return false;
    }
    sort_coordinates(flat_.values(), scratch.values());
    return true;
  }
  // Half of the scratch holds the bucket, the other half is room for the radix passes.
  if (!scratch.resize_for_overwrite(2 * kScratchValues)) return false;
  const auto here = scratch.values().first(kScratchValues);
  const auto room = scratch.values().subspan(kScratchValues);
  for (const bucket& b : buckets_) {
    const std::size_t size = bucket_size(b);
    if (size <= kScratchValues) {
      gather(b, here.data());
      sort_coordinates(here.first(size), room);
      scatter_back(b, here.data());
      continue;
    }
    // A bucket too large for the cache (values crowded in a narrow range) is sorted in a
    // table of its own, split in place first; the table is returned at once.
    int_table large;
    if (!large.resize_for_overwrite(size)) return false;
    gather(b, large.values().data());
    sort_coordinates(large.values(), room);
    scatter_back(b, large.values().data());
  }
  return true;
}

std::vector<std::span<const std::int32_t>> coordinate_store::runs() const {
  std::vector<std::span<const std::int32_t>> out;
  if (!bucketed_) {
    if (flat_.size() > 0) out.push_back(flat_.values());
    return out;
  }
  const std::int32_t* const data = arena_.values().data();
  for (const bucket& b : buckets_) {
    for_each_chunk(b, [&](std::size_t, std::size_t first, std::size_t n) {
      out.emplace_back(data + first, n);
    });
  }
  return out;
}

}  // namespace gapcover
