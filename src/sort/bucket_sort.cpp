/*
 * Sorts values that lie in separate blocks, leaving them in the same memory. Bounds taken from a
 * sample define the buckets, and each block is first rearranged on its own into bucket order, so a
 * bucket is one piece per block. Each bucket's pieces are then gathered, sorted and written back
 * over the same places. The ascending sequence is therefore read bucket by bucket and, within a
 * bucket, block by block, not straight through memory. Workers claim blocks and then buckets from
 * a shared counter, each with its own scratch space.
 */
#include "sort/bucket_sort.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace gapcover {

// count must be the sum of the blocks' counts, since sampling walks the blocks without checking
// for their end. After false the values may be partly rearranged.
bool bucket_sorter::sort(const parsed_values& arena, std::size_t blocks, std::size_t count,
                         worker_pool* pool) {
  values_ = arena.data();
  blocks_list_ = arena.blocks();
  blocks_ = blocks;
  count_ = count;
  if (!spaces_.allocate() || !choose_plan(spaces_->of[0])) return false;
  ids_ = plan_.ids();
  if (!starts_.allocate(std::max<std::size_t>(blocks, 1) * (ids_ + 1) * sizeof(std::uint32_t),
                        true) ||
      !bucket_first_.allocate((ids_ + 1) * sizeof(std::size_t))) {
    return false;
  }

  std::atomic<bool> ok{true};
  std::atomic<std::size_t> next{0};
  auto split = [&](unsigned w) {
    // Relaxed order is enough to claim work: fetch_add gives each index to one worker, and a
    // failure only keeps further indices from being started.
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
  for (std::size_t id = 0; id < ids_; ++id) {
    first[id] = at;
    for (std::size_t k = 0; k < blocks_; ++k) at += starts(k)[id + 1] - starts(k)[id];
  }
  first[ids_] = at;

  next.store(0, std::memory_order_relaxed);
  auto sort_buckets = [&](unsigned w) {
    for (std::size_t id; ok.load(std::memory_order_relaxed) &&
                         (id = next.fetch_add(1, std::memory_order_relaxed)) < ids_;) {
      if (!sort_bucket(id, spaces_->of[w])) ok.store(false, std::memory_order_relaxed);
    }
  };
  execute_on_workers(pool, sort_buckets);
  return ok;
}

bool bucket_sorter::choose_plan(worker_space& space) {
  // Samples spread evenly over all values.
  const std::size_t buckets = bucket_plan::buckets_for(count_);
  const std::size_t samples = std::min(count_, bucket_plan::samples_for(buckets));
  if (!space.work && !space.work.allocate()) return false;
  if (!space.scratch.resize_for_overwrite(2 * std::max<std::size_t>(samples, 1))) return false;
  std::int32_t* const sample = space.scratch.values().data();
  std::size_t k = 0, block_start = 0;
  for (std::size_t s = 0; s < samples; ++s) {
    // The middle of the s-th of `samples` equal stretches: 2^24 values give 16384 samples, at 512,
    // 1536 and so on. Positions never decrease, so k only moves forward.
    const std::size_t at = (2 * s + 1) * count_ / (2 * samples);
    while (at >= block_start + blocks_list_[k].count) block_start += blocks_list_[k++].count;
    sample[s] = values_[blocks_list_[k].first + (at - block_start)];
  }
  return plan_.choose(std::span<std::int32_t>(sample, samples),
                      std::span<std::int32_t>(sample + samples, samples), *space.work, buckets);
}

bool bucket_sorter::split_block(std::size_t k, worker_space& space) {
  const parsed_block& block = blocks_list_[k];
  // The block's values, then a bucket number for each.
  const std::size_t words = block.count + (block.count + 1) / 2;
  // Two 16-bit ids share a word, rounded up: 5 values take 5 + 3 words.
  if (!space.scratch.resize_for_overwrite(std::max<std::size_t>(words, 1))) return false;
  std::int32_t* const copy = space.scratch.values().data();
  auto* const ids = reinterpret_cast<std::uint16_t*>(copy + block.count);
  std::int32_t* const values = values_ + block.first;
  std::memcpy(copy, values, block.count * sizeof(std::int32_t));
  std::uint32_t* const start = starts(k);
  std::fill_n(start, ids_ + 1, 0u);
  for (std::size_t i = 0; i < block.count; ++i) {
    const auto id = static_cast<std::uint16_t>(plan_.bucket_of(copy[i]));
    ids[i] = id;
    // Counting one place up makes the sums below starts: counts 2, 0, 3 become 0, 2, 2, 5.
    ++start[id + 1];
  }
  for (std::size_t id = 1; id <= ids_; ++id) start[id] += start[id - 1];
  // Places from the bucket starts, counting each up; then the starts are shifted back.
  for (std::size_t i = 0; i < block.count; ++i) values[start[ids[i]]++] = copy[i];
  // Placing turned 0, 2, 2, 5 into 2, 2, 5, 5, each entry now its bucket's end. Going downward
  // reads each entry before it is overwritten.
  for (std::size_t id = ids_; id > 0; --id) start[id] = start[id - 1];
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
  // keys_of() holds for odd ids only, and even ones have returned above.
  sort_coordinates(std::span<std::int32_t>(here, size), std::span<std::int32_t>(here + size, size),
                   *space.work, plan_.keys_of(id));
  at = 0;
  // The pieces must come in the same order as when gathered, or the sorted values would land out
  // of order.
  for_each_piece(id, [&](const std::int32_t* p, std::size_t n) {
    std::memcpy(const_cast<std::int32_t*>(p), here + at, n * sizeof(std::int32_t));
    at += n;
  });
  return true;
}

}  // namespace gapcover
