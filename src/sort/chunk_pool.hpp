// The chunks that the stores of several workers take their buckets' memory from.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "sys/memory.hpp"

namespace gapcover {

// Chunks of values that the stores of several workers take from one reservation as they fill
// their buckets: together they need room for their values and for each store's partly filled
// last chunk of each bucket, however the values fall among them.
class chunk_pool {
 public:
  chunk_pool() = default;
  chunk_pool(const chunk_pool&) = delete;
  chunk_pool& operator=(const chunk_pool&) = delete;

  // Room for `chunks` chunks of chunk_values values each and their links, as address space
  // only: pages are taken as they are written, in huge pages for the takes that `stores`
  // stores of store_values each fill, when each fills one at least. False when it cannot be
  // had. Stores take take_count(chunk_values) at a time: leave `stores` times that as room
  // to spare.
  bool reserve(std::size_t chunks, std::size_t chunk_values, std::size_t store_values,
               unsigned stores);
  void release();
  // Chunks a store takes at once: 2 MiB of them, so that the pages each worker writes first
  // lie apart from the others' and their faults do not contend for one page table's lock (at
  // one chunk at a time, 15 workers spent 4 % of their time waiting there at 10^7).
  static constexpr std::size_t kTakeBytes = std::size_t{2} << 20;
  // Chunks of chunk_values values each that a store takes at once.
  static std::size_t take_count(std::size_t chunk_values) {
    return std::max<std::size_t>(kTakeBytes / (chunk_values * sizeof(std::int32_t)), 1);
  }
  // Takes up to take_count(chunk_values) chunks from any thread: sets [first, first +
  // count), count 0 when every chunk is taken.
  void take(std::size_t& first, std::size_t& count) {
    const std::size_t k = take_count(chunk_values_);
    first = next_.fetch_add(k, std::memory_order_relaxed);
    count = first < chunks_ ? std::min(k, chunks_ - first) : 0;
  }
  // Makes every chunk free again, once the stores that took them are emptied.
  void clear() { next_.store(0, std::memory_order_relaxed); }

  std::int32_t* values() const { return static_cast<std::int32_t*>(values_.data()); }
  std::int32_t* links() const { return static_cast<std::int32_t*>(links_.data()); }

 private:
  mapped_bytes values_;
  mapped_bytes links_;  // chunk c's next at 2c, the one before at 2c + 1, as a store links them
  std::size_t chunks_ = 0;
  std::size_t chunk_values_ = 1;
  std::atomic<std::size_t> next_{0};
};

}  // namespace gapcover
