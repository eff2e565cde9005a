// The exact reader's loop over coordinates, for any store that keeps them.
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
  reached,        // coordinate `until`, before the last, was read, and every read was good
  read_error,     // the source failed; r.error() holds its errno
  out_of_memory,  // the store could not take more
};

// Reads coordinates *done + 1 .. min(n, until) (numbered from 1) from r into a, which offers
// room(k) for up to batch values and counts them with added(k), as coordinate_store does;
// *done counts them as they are kept. Most come a batch at a time; next() takes the one a
// batch stops before. The first read that fails keeps its value (0, or the bound an
// out-of-range number became) and ends reading, with its warning on err; every later
// coordinate counts as 0. Adds the coordinates it reads to *counted, when given, as it goes.
template <class Store>
read_end read_coordinates(reader& r, Store& a, std::int64_t& done, std::int64_t n,
                          std::int64_t until, byte_sink err, std::size_t batch,
                          std::atomic<std::uint64_t>* counted = nullptr) {
  const auto count = [counted](std::size_t k) {
    if (counted != nullptr) counted->fetch_add(k, std::memory_order_relaxed);
  };
  const std::int64_t last = std::min(n, until);
  while (done < last) {
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(last - done, static_cast<std::int64_t>(batch)));
    std::int32_t* const room = a.room(want);
    if (room == nullptr) return read_end::out_of_memory;
    const std::size_t got = r.next_batch(room, want);
    if (!a.added(got)) return read_end::out_of_memory;
    count(got);
    done += static_cast<std::int64_t>(got);
    if (done >= last) break;
    const read_result x = r.next();
    if (x.status == read_status::io_error) return read_end::read_error;
    std::int32_t* const one = a.room(1);
    if (one == nullptr) return read_end::out_of_memory;
    *one = x.value;
    if (!a.added(1)) return read_end::out_of_memory;
    count(1);
    ++done;
    if (x.status == read_status::ok) continue;
    report(err, coordinate_warning(last_failure(r, x.status, x.value), done, n));
    return read_end::done;
  }
  return done < n ? read_end::reached : read_end::done;
}

}  // namespace gapcover
