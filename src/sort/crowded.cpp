// Buckets crowded by a narrow range of values: split into parts by their own range, or
// counted, so that their sort spreads over the workers as the other buckets' does.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "sort/store.hpp"
#include "sys/table.hpp"

namespace gapcover {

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

coordinate_store::crowded_buckets coordinate_store::find_crowded(
    std::span<coordinate_store* const> stores) {
  const coordinate_store& first = *stores[0];
  // A bucket is crowded past kCrowdedShare times the average and the scratch's size; at most
  // kMostCrowded of them, the largest.
  crowded_buckets c;
  std::size_t total = 0;
  for (const coordinate_store* s : stores) total += s->size();
  for (std::size_t i = 0; i < first.buckets_; ++i) {
    std::size_t size = 0;
    for (const coordinate_store* s : stores) size += s->bucket_size(i);
    if (size <= kScratchValues || size <= kCrowdedShare * (total / first.buckets_)) continue;
    std::size_t at = c.count < kMostCrowded ? c.count++ : kMostCrowded;
    if (at == kMostCrowded) {
      // Full: it takes the place of the smallest, if it is larger.
      at =
          static_cast<std::size_t>(std::min_element(c.size.begin(), c.size.end()) - c.size.begin());
      if (c.size[at] >= size) continue;
    }
    c.bucket[at] = i;
    c.size[at] = size;
  }
  // In the order of their keys (they are few).
  for (std::size_t a = 1; a < c.count; ++a) {
    for (std::size_t b = a; b > 0 && c.bucket[b - 1] > c.bucket[b]; --b) {
      std::swap(c.bucket[b - 1], c.bucket[b]);
      std::swap(c.size[b - 1], c.size[b]);
    }
  }
  return c;
}

void coordinate_store::find_key_ranges(std::span<coordinate_store* const> stores,
                                       crowded_buckets& c, worker_pool* pool) {
  c.lo.fill(0xffffffffu);
  c.hi.fill(0);
  std::mutex mutex;
  std::atomic<std::size_t> next{0};
  auto find = [&](unsigned) {
    for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < stores.size();) {
      const coordinate_store& s = *stores[k];
      for (std::size_t b = 0; b < c.count; ++b) {
        std::uint32_t low = 0xffffffffu, high = 0;
        s.for_each_chunk(c.bucket[b], [&](std::size_t, std::size_t at, std::size_t n) {
          const std::int32_t* const p = s.chunk_data() + at;
          for (std::size_t j = 0; j < n; ++j) {
            low = std::min(low, radix_key(p[j]));
            high = std::max(high, radix_key(p[j]));
          }
        });
        const std::lock_guard<std::mutex> hold(mutex);
        c.lo[b] = std::min(c.lo[b], low);
        c.hi[b] = std::max(c.hi[b], high);
      }
    }
  };
  execute_on_workers(pool, find);
}

bool coordinate_store::move_split(std::span<coordinate_store* const> stores,
                                  std::span<const bucket_split> splits, std::size_t next_slot,
                                  worker_pool* pool) {
  // On the worker of each store's own index (with fewer workers, each takes the stores left).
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
      for (const bucket_split& p : splits) {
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
  return ok.load();
}

void coordinate_store::order_slots(std::span<const bucket_split> splits) {
  std::size_t at = 0, m = 0;
  for (std::size_t i = 0; i < buckets_; ++i) {
    if (m < splits.size() && splits[m].bucket == i) {
      for (std::size_t j = 0; j < splits[m].parts; ++j) {
        state_->order[at++] = static_cast<std::uint16_t>(splits[m].first + j);
      }
      ++m;
    } else {
      state_->order[at++] = static_cast<std::uint16_t>(i);
    }
  }
  ordered_ = at;
  split_ = true;
}

bool coordinate_store::split_crowded(std::span<coordinate_store* const> stores, worker_pool* pool) {
  coordinate_store& first = *stores[0];
  // The crowded buckets are split into parts of about half the scratch each, kSplitParts in
  // all at most, within the slots past the buckets.
  const std::size_t room = std::min(kMaxBuckets - first.buckets_, kSplitParts);
  crowded_buckets c = find_crowded(stores);
  if (c.count == 0 || room < 2 * c.count) return true;
  find_key_ranges(stores, c, pool);

  // Parts for each: a power of two, about one for each half scratch of its values; one whose
  // keys are few is counted in place instead.
  std::array<bucket_split, kMostCrowded> splits{};
  std::size_t next_slot = first.buckets_, made = 0;
  for (std::size_t b = 0; b < c.count; ++b) {
    const auto width = static_cast<unsigned>(std::bit_width(c.hi[b] - c.lo[b]));
    if (width <= kCountedBits) continue;
    const std::size_t parts = std::min(std::bit_floor(room / c.count),
                                       std::bit_ceil(c.size[b] / (kScratchValues / 2) + 1));
    const layout l = spread(c.lo[b], c.hi[b], parts);
    const bucket_split p{c.bucket[b], next_slot, parts, l.shift, l.base};
    for (std::size_t j = 0; j < parts; ++j) {
      const std::uint64_t low = std::uint64_t{p.base} + (std::uint64_t{j} << p.shift);
      const std::uint64_t high = j + 1 == parts ? c.hi[b] : low + (std::uint64_t{1} << p.shift) - 1;
      first.state_->part_keys[p.first + j] = {static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                                  std::max<std::uint64_t>(low, c.lo[b]), c.hi[b])),
                                              static_cast<std::uint32_t>(high)};
    }
    next_slot += parts;
    splits[made++] = p;
  }
  for (std::size_t b = 0; b < c.count; ++b) {
    if (std::bit_width(c.hi[b] - c.lo[b]) > kCountedBits) continue;
    if (!count_together(stores, c.bucket[b], c.lo[b], c.hi[b], pool)) return false;
  }
  if (made == 0) return true;
  const std::span<const bucket_split> made_splits(splits.data(), made);
  if (!move_split(stores, made_splits, next_slot, pool)) return false;
  first.order_slots(made_splits);
  return true;
}

}  // namespace gapcover
