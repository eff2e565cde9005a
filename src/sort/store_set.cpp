#include "sort/store_set.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>

#include "sort/sort.hpp"
#include "sys/table.hpp"

namespace gapcover {

namespace {

// Sorts bucket slot i of the stores, whose radix keys lie in `keys`, where its chunks are, by
// counting its values when they occupy few stretches of its keys (a crowded bucket's values
// most often do): `room` holds the counts. False, with nothing changed, when they occupy too
// many.
bool count_in_place(std::span<coordinate_store* const> stores, std::size_t i, key_range keys,
                    std::span<std::int32_t> room) {
  // The keys less keys.low, cut into at most coordinate_store::kStretches stretches of 2^shift keys
  // each.
  const auto width = static_cast<unsigned>(std::bit_width(keys.high - keys.low));
  const unsigned shift = width > 16 ? width - 16 : 0;
  const std::size_t stretch_keys = std::size_t{1} << shift;
  auto* const counts = reinterpret_cast<std::uint32_t*>(room.data());
  std::fill_n(counts, coordinate_store::kStretches, 0u);
  for_each_piece(stores, i, [&](std::size_t, const std::int32_t* p, std::size_t n) {
    for (std::size_t j = 0; j < n; ++j) ++counts[(radix_key(p[j]) - keys.low) >> shift];
  });
  // Stretches of one key are counted already; else each occupied stretch gets a count for
  // each of its keys, after the stretches' own, and [counts[s] - 1] names it.
  std::uint32_t* per_key = counts;
  if (shift > 0) {
    per_key = counts + coordinate_store::kStretches;
    std::size_t used = 0;
    for (std::size_t s = 0; s < coordinate_store::kStretches; ++s) {
      if (counts[s] == 0) continue;
      if (used + stretch_keys > room.size() - coordinate_store::kStretches) return false;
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

// Sorts bucket slot i of the stores with a worker's scratch (2 * kScratchValues) and
// workspace. False when the memory cannot be had.
bool sort_bucket(std::span<coordinate_store* const> stores, std::size_t i,
                 std::span<std::int32_t> scratch, sort_workspace& work) {
  std::size_t size = 0;
  for (const coordinate_store* s : stores) size += s->bucket_size(i);
  if (size == 0 || stores[0]->counted(i)) return true;
  const key_range keys = stores[0]->keys_of_slot(i);
  // Half of the scratch holds the bucket, the other half is room for the radix passes.
  const auto here = scratch.first(coordinate_store::kScratchValues);
  const auto room = scratch.subspan(coordinate_store::kScratchValues);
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
  if (size <= coordinate_store::kScratchValues) {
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

}  // namespace

bool store_set::sort(worker_pool* pool, std::span<char> spare, stop_flag cancel) {
  const std::span<coordinate_store* const> stores = stores_;
  coordinate_store& first = *stores[0];
  sort_workspace* const first_work = first.workspace();
  if (first_work == nullptr) return false;
  if (!first.bucketed()) {
    // A flat table, sorted through a second one as large once it is past the radix sort's
    // threshold.
    int_table scratch;
    const std::span<std::int32_t> flat = first.flat_values();
    if (flat.size() >= radix_sort_threshold && !scratch.resize_for_overwrite(flat.size())) {
      return false;
    }
    sort_coordinates(flat, scratch.values(), *first_work);
    return true;
  }
  for (coordinate_store* s : stores) s->settle();
  if (!coordinate_store::split_crowded(stores, pool)) return false;
  // Every worker's scratch in the spare memory, whose pages are in memory already (the first
  // touches of fresh pages cost several microseconds each here), or else in one mapping,
  // given back once they are done: one given back while the others sort stops each of them
  // to flush its translations.
  const unsigned workers = workers_of(pool);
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
    sort_workspace* work = w < stores.size() ? stores[w]->workspace() : nullptr;
    if (work == nullptr && own.allocate()) work = &*own;
    if (work == nullptr) {
      ok.store(false, std::memory_order_relaxed);
      return;
    }
    for (std::size_t i;
         ok.load(std::memory_order_relaxed) &&
         (i = next.fetch_add(1, std::memory_order_relaxed)) < first.ordered_slots();) {
      // A bucket holds a few hundred thousand values at most, but for a crowded one.
      if (cancel.raised() || !sort_bucket(stores, first.slot_at(i), scratch, *work)) {
        ok.store(false, std::memory_order_relaxed);
      }
    }
  };
  execute_on_workers(pool, sort_buckets);
  if (!ok) return false;
  index_slots();
  return true;
}

void store_set::index_slots() {
  const coordinate_store& first = *stores_[0];
  if (!first.bucketed()) return;
  const std::size_t slots = first.ordered_slots();
  index_ = nullptr;
  const std::size_t bytes = (slots + 1) * sizeof(std::size_t);
  if (starts_.size() < bytes && !starts_.allocate(bytes)) return;
  auto* const starts = static_cast<std::size_t*>(starts_.data());
  std::size_t at = 0;
  for (std::size_t j = 0; j < slots; ++j) {
    starts[j] = at;
    for (const coordinate_store* s : stores_) at += s->bucket_size(first.slot_at(j));
  }
  starts[slots] = at;
  index_ = starts;
}

}  // namespace gapcover
