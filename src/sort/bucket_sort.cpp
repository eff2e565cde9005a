#include "sort/bucket_sort.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

namespace gapcover {

bool bucket_sorter::sort(const parsed_values& arena, std::size_t blocks, std::size_t count,
                         worker_pool* pool) {
  values_ = arena.data();
  blocks_list_ = arena.blocks();
  blocks_ = blocks;
  count_ = count;
  buckets_ = std::clamp<std::size_t>(std::bit_ceil((count + kBucketValues - 1) / kBucketValues),
                                     kMinBuckets, kMaxBuckets);
  if (!spaces_.allocate() || !bounds_mem_.allocate(buckets_ * sizeof(std::int32_t)) ||
      !prefixes_mem_.allocate(kPrefixes * sizeof(prefix_range)) ||
      !starts_.allocate(
          std::max<std::size_t>(blocks, 1) * (2 * buckets_ + 1) * sizeof(std::uint32_t), true) ||
      !bucket_first_.allocate((2 * buckets_ + 1) * sizeof(std::size_t)) ||
      !choose_bounds(spaces_->of[0])) {
    return false;
  }

  std::atomic<bool> ok{true};
  std::atomic<std::size_t> next{0};
  auto split = [&](unsigned w) {
    for (std::size_t k; ok.load(std::memory_order_relaxed) &&
                        (k = next.fetch_add(1, std::memory_order_relaxed)) < blocks_;) {
      if (!split_block(k, spaces_->of[w])) ok.store(false, std::memory_order_relaxed);
    }
  };
  execute_on_workers(pool, split);
  if (!ok) return false;

  // Each bucket's first position: its pieces in all blocks, added up.
  auto* const first = static_cast<std::size_t*>(bucket_first_.data());
  std::size_t at = 0;
  for (std::size_t id = 0; id < 2 * buckets_; ++id) {
    first[id] = at;
    for (std::size_t k = 0; k < blocks_; ++k) at += starts(k)[id + 1] - starts(k)[id];
  }
  first[2 * buckets_] = at;

  next.store(0, std::memory_order_relaxed);
  auto sort_buckets = [&](unsigned w) {
    for (std::size_t id; ok.load(std::memory_order_relaxed) &&
                         (id = next.fetch_add(1, std::memory_order_relaxed)) < 2 * buckets_;) {
      if (!sort_bucket(id, spaces_->of[w])) ok.store(false, std::memory_order_relaxed);
    }
  };
  execute_on_workers(pool, sort_buckets);
  return ok;
}

bool bucket_sorter::choose_bounds(worker_space& space) {
  // Samples spread evenly over all values, sorted; the bounds are their quantiles.
  const std::size_t samples = std::min(count_, kSamplesPerBucket * buckets_);
  if (!space.work && !space.work.allocate()) return false;
  if (!space.scratch.resize_for_overwrite(2 * std::max<std::size_t>(samples, 1))) return false;
  std::int32_t* const sample = space.scratch.values().data();
  std::size_t k = 0, block_start = 0;
  for (std::size_t s = 0; s < samples; ++s) {
    const std::size_t at = (2 * s + 1) * count_ / (2 * samples);
    while (at >= block_start + blocks_list_[k].count) block_start += blocks_list_[k++].count;
    sample[s] = values_[blocks_list_[k].first + (at - block_start)];
  }
  sort_coordinates(std::span<std::int32_t>(sample, samples),
                   std::span<std::int32_t>(sample + samples, samples), *space.work);
  auto* const bounds = static_cast<std::int32_t*>(bounds_mem_.data());
  const std::size_t n = buckets_ - 1;
  for (std::size_t b = 0; b < n; ++b) {
    bounds[b] = samples == 0 ? 0 : sample[std::min(samples - 1, (b + 1) * samples / buckets_)];
  }
  bounds_ = bounds;
  auto* const prefixes = static_cast<prefix_range*>(prefixes_mem_.data());
  // The values under a range of keys [first, first + count << shift), ascending with i: the
  // bounds up to the first and up to the last value of each step, counted in one walk.
  const auto fill = [&](prefix_range* table, std::uint32_t first, unsigned shift) {
    std::size_t up_to_low = 0, up_to_high = 0;
    for (std::size_t i = 0; i < kPrefixes; ++i) {
      const std::uint32_t key = first + (static_cast<std::uint32_t>(i) << shift);
      const auto low = static_cast<std::int32_t>(key ^ 0x80000000u);
      const auto high =
          static_cast<std::int32_t>((key + ((std::uint32_t{1} << shift) - 1)) ^ 0x80000000u);
      while (up_to_low < n && bounds[up_to_low] <= low) ++up_to_low;
      up_to_high = std::max(up_to_high, up_to_low);
      while (up_to_high < n && bounds[up_to_high] <= high) ++up_to_high;
      // With no bound among the keys of the step, a value can equal a bound only at its first
      // key: the range then takes that bound in, so that bucket_of() looks; a range with no
      // bound in it tells the bucket at once.
      std::size_t lo = up_to_low;
      if (lo == up_to_high && lo > 0 && bounds[lo - 1] == low) --lo;
      table[i] = {static_cast<std::uint16_t>(lo), static_cast<std::uint16_t>(up_to_high)};
    }
  };
  fill(prefixes, 0, 16);
  std::size_t dense = 0;
  for (std::size_t p = 0; p < kPrefixes; ++p) {
    if (prefixes[p].hi - prefixes[p].lo > kDenseBounds && dense < kMaxDense) ++dense;
  }
  if (!dense_of_mem_.allocate(kPrefixes * sizeof(std::int32_t)) ||
      (dense > 0 && !dense_mem_.allocate(dense * kPrefixes * sizeof(prefix_range)))) {
    return false;
  }
  auto* const dense_of = static_cast<std::int32_t*>(dense_of_mem_.data());
  auto* const tables = static_cast<prefix_range*>(dense_mem_.data());
  std::size_t made = 0;
  for (std::size_t p = 0; p < kPrefixes; ++p) {
    dense_of[p] = -1;
    if (prefixes[p].hi - prefixes[p].lo > kDenseBounds && made < dense) {
      dense_of[p] = static_cast<std::int32_t>(made);
      fill(tables + made * kPrefixes, static_cast<std::uint32_t>(p) << 16, 0);
      ++made;
    }
  }
  dense_of_ = dense_of;
  dense_ = tables;
  prefixes_ = prefixes;
  return true;
}

bool bucket_sorter::split_block(std::size_t k, worker_space& space) {
  const parsed_block& block = blocks_list_[k];
  // The block's values, then a bucket number for each.
  const std::size_t words = block.count + (block.count + 1) / 2;
  if (!space.scratch.resize_for_overwrite(std::max<std::size_t>(words, 1))) return false;
  std::int32_t* const copy = space.scratch.values().data();
  auto* const ids = reinterpret_cast<std::uint16_t*>(copy + block.count);
  std::int32_t* const values = values_ + block.first;
  std::memcpy(copy, values, block.count * sizeof(std::int32_t));
  std::uint32_t* const start = starts(k);
  std::fill_n(start, 2 * buckets_ + 1, 0u);
  for (std::size_t i = 0; i < block.count; ++i) {
    const auto id = static_cast<std::uint16_t>(bucket_of(copy[i]));
    ids[i] = id;
    ++start[id + 1];
  }
  for (std::size_t id = 1; id <= 2 * buckets_; ++id) start[id] += start[id - 1];
  // Places from the bucket starts, counting each up; then the starts are shifted back.
  for (std::size_t i = 0; i < block.count; ++i) values[start[ids[i]]++] = copy[i];
  for (std::size_t id = 2 * buckets_; id > 0; --id) start[id] = start[id - 1];
  start[0] = 0;
  return true;
}

bool bucket_sorter::sort_bucket(std::size_t id, worker_space& space) {
  const auto* const first = static_cast<const std::size_t*>(bucket_first_.data());
  const std::size_t size = first[id + 1] - first[id];
  // A bucket of one bound's value is sorted already.
  if (size < 2 || id % 2 == 0) return true;
  if (!space.work && !space.work.allocate()) return false;
  if (!space.scratch.resize_for_overwrite(2 * size)) return false;
  std::int32_t* const here = space.scratch.values().data();
  std::size_t at = 0;
  for_each_piece(id, [&](const std::int32_t* p, std::size_t n) {
    std::memcpy(here + at, p, n * sizeof(std::int32_t));
    at += n;
  });
  // Its values lie strictly between the bounds on either side.
  const std::size_t b = id / 2;
  key_range keys;
  if (b > 0) keys.low = radix_key(bounds_[b - 1]) + 1;
  if (b + 1 < buckets_) keys.high = radix_key(bounds_[b]) - 1;
  sort_coordinates(std::span<std::int32_t>(here, size), std::span<std::int32_t>(here + size, size),
                   *space.work, keys);
  at = 0;
  for_each_piece(id, [&](const std::int32_t* p, std::size_t n) {
    std::memcpy(const_cast<std::int32_t*>(p), here + at, n * sizeof(std::int32_t));
    at += n;
  });
  return true;
}

}  // namespace gapcover
