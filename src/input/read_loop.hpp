// The one-thread reading of coordinates, for any place that keeps them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "sys/io.hpp"
#include "text/diagnostics.hpp"
#include "text/reader.hpp"

namespace gapcover {

enum class read_end {
  done,           // all coordinates were read, or the first failed read ended reading
  read_error,     // the source failed; r.error() holds its errno
  out_of_memory,  // the store could not take more
};

// Reads coordinates done + 1 .. n (numbered from 1) from r into a, which offers room(k) for
// up to batch values and counts them with added(k), as coordinate_store does. Most come a
// batch at a time; next() takes the one a batch stops before. The first read that fails keeps
// its value (0, or the bound an out-of-range number became) and ends reading, with its
// warning on err; every later coordinate counts as 0. Adds the coordinates it reads to
// *counted, when given, as it goes.
template <class Store>
read_end read_coordinates(reader& r, Store& a, std::int64_t done, std::int64_t n, byte_sink err,
                          std::size_t batch, std::atomic<std::uint64_t>* counted = nullptr) {
  const auto count = [counted](std::size_t k) {
    if (counted != nullptr) counted->fetch_add(k, std::memory_order_relaxed);
  };
  for (std::int64_t i = done + 1; i <= n; ++i) {
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(n - i + 1, static_cast<std::int64_t>(batch)));
    std::int32_t* const room = a.room(want);
    if (room == nullptr) return read_end::out_of_memory;
    const std::size_t got = r.next_batch(room, want);
    if (!a.added(got)) return read_end::out_of_memory;
    count(got);
    i += static_cast<std::int64_t>(got);
    if (i > n) break;
    const read_result x = r.next();
    if (x.status == read_status::io_error) return read_end::read_error;
    std::int32_t* const slot = a.room(1);
    if (slot == nullptr) return read_end::out_of_memory;
    *slot = x.value;
    if (!a.added(1)) return read_end::out_of_memory;
    count(1);
    if (x.status == read_status::ok) continue;
    report(err, coordinate_warning(last_failure(r, x.status, x.value), i, n));
    break;
  }
  return read_end::done;
}

}  // namespace gapcover
