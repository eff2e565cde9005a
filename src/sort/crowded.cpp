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

}  // namespace gapcover
