#include "sort/merge.hpp"

#include <sys/resource.h>

#include <mutex>
#include <new>
#include <thread>

#include "sys/table.hpp"

namespace gapcover {

namespace {

// Carves n items of T from `at`, 64-byte aligned.
template <class T>
T* carve(char*& at, std::size_t n) {
  T* const p = reinterpret_cast<T*>(at);
  at += (n * sizeof(T) + 63) / 64 * 64;
  return p;
}

// Cells of the table of edges that are always allowed: 32 MiB of them.
constexpr std::size_t kMostCells = std::size_t{1} << 21;

template <class T>
std::size_t bytes_of(std::size_t n) {
  return (n * sizeof(T) + 63) / 64 * 64;
}

}  // namespace

std::pair<std::uint64_t, std::uint64_t> merged_runs::bounds_in(std::size_t r, std::int32_t v,
                                                               std::int32_t* buf) const {
  const sorted_run& run = spilled_->runs()[r];
  const std::size_t stride = spilled_->stride();
  const std::int32_t* const s = spilled_->samples() + run.first_sample;
  const std::size_t n = (run.count + stride - 1) / stride;
  // The first sample not below v and the first above it: each bound lies in the stride that
  // ends there.
  const auto low = static_cast<std::size_t>(std::lower_bound(s, s + n, v) - s);
  const auto high = static_cast<std::size_t>(std::upper_bound(s, s + n, v) - s);
  std::size_t read = ~std::size_t{0};  // the stride in buf
  std::size_t size = 0;
  const auto within = [&](std::size_t j, auto bound) -> std::uint64_t {
    if (j == 0) return 0;
    const std::uint64_t at = std::uint64_t{j - 1} * stride;
    if (read != j - 1) {
      size = static_cast<std::size_t>(std::min<std::uint64_t>(stride, run.count - at));
      if (const int e = spilled_->file().read_at(buf, size * sizeof(std::int32_t),
                                                 (run.first + at) * sizeof(std::int32_t));
          e != 0) {
        failed(e);
        return 0;
      }
      read = j - 1;
    }
    return at + static_cast<std::uint64_t>(bound(buf, buf + size, v) - buf);
  };
  const std::uint64_t lo =
      within(low, [](auto b, auto e, std::int32_t x) { return std::lower_bound(b, e, x); });
  const std::uint64_t hi =
      within(high, [](auto b, auto e, std::int32_t x) { return std::upper_bound(b, e, x); });
  return {lo, hi};
}

void merged_runs::open_merged_files(const char* dir, unsigned walkers) {
  // A file for the merged order a walk, up to kMergedFiles; those that cannot be had leave
  // their ranges to be read from the runs again.
  merged_file_count_ = 0;
  while (merged_file_count_ < std::min(std::max(walkers, 1u), kMergedFiles) &&
         merged_files_[merged_file_count_].open_in(dir) == 0) {
    ++merged_file_count_;
  }
  // Those of an earlier try with more walks are given back.
  for (unsigned i = merged_file_count_; i < kMergedFiles; ++i) merged_files_[i].close();
  // A write past RLIMIT_FSIZE would end the process with SIGXFSZ: the merged order is kept
  // only below it.
  rlimit fsize{};
  file_limit_ = ::getrlimit(RLIMIT_FSIZE, &fsize) == 0 && fsize.rlim_cur != RLIM_INFINITY
                    ? static_cast<std::uint64_t>(fsize.rlim_cur)
                    : ~std::uint64_t{0};
}

bool merged_runs::prepare(const run_file& spilled, worker_pool* pool, unsigned walkers,
                          std::size_t range_values) {
  spilled_ = &spilled;
  const std::size_t stride = spilled.stride();
  const std::size_t runs = spilled.run_count();
  const sorted_run* const run = spilled.runs();
  size_ = 0;
  for (std::size_t r = 0; r < runs; ++r) size_ += run[r].count;
  ranges_ = 0;
  if (size_ == 0) return true;

  // The samples in order; every range_values / stride of them one splitter, the first (the
  // least value of all, each run's first) included, none twice.
  const std::size_t samples = spilled.sample_count();
  int_table sorted, scratch;
  mapped<sort_workspace> work;
  if (!sorted.resize_for_overwrite(samples) || !scratch.resize_for_overwrite(samples) ||
      !work.allocate()) {
    return false;
  }
  std::copy_n(spilled.samples(), samples, sorted.values().data());
  sort_coordinates(sorted.values(), scratch.values(), *work);
  const std::span<const std::int32_t> order = sorted.values();
  // Many runs make the table of edges large (a cell for each range and run): past a cell a
  // sample, or kMostCells, the ranges grow instead.
  const std::size_t cells_at_most = std::max(samples, kMostCells);
  const std::size_t per_range = std::max({range_values / stride, std::size_t{1},
                                          (samples * runs + cells_at_most - 1) / cells_at_most});
  std::size_t m = 0;
  for (std::size_t i = 0; i < samples; i += per_range) {
    if (m == 0 || order[i] > scratch.values()[m - 1]) scratch.values()[m++] = order[i];
  }
  const std::size_t cells = m * runs;
  const std::size_t bytes = bytes_of<std::int32_t>(m) + bytes_of<std::uint64_t>(m + 1) +
                            bytes_of<std::uint64_t>(m) + 2 * bytes_of<std::uint64_t>(cells) +
                            bytes_of<std::atomic<bool>>(m);
  if (!memory_.allocate(bytes)) return false;
  char* at = static_cast<char*>(memory_.data());
  splitters_ = carve<std::int32_t>(at, m);
  starts_ = carve<std::uint64_t>(at, m + 1);
  copies_ = carve<std::uint64_t>(at, m);
  edges_ = carve<std::uint64_t>(at, cells);
  ends_ = carve<std::uint64_t>(at, cells);
  merged_ = carve<std::atomic<bool>>(at, m);
  for (std::size_t k = 0; k < m; ++k) ::new (merged_ + k) std::atomic<bool>(false);
  open_merged_files(spilled.directory(), walkers);
  std::copy_n(scratch.values().data(), m, splitters_);
  ranges_ = m;

  // Where each splitter's copies begin and end in each run, side by side: range k's values
  // past the copies start at their end, and range k - 1's end at their start.
  const unsigned workers = workers_of(pool);
  mapped_bytes strides;
  if (!strides.allocate(std::size_t{workers} * stride * sizeof(std::int32_t))) {
    return false;
  }
  std::atomic<std::size_t> next{0};
  auto find = [&](unsigned w) {
    std::int32_t* const buf = static_cast<std::int32_t*>(strides.data()) + w * stride;
    for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < m;) {
      std::uint64_t copies = 0;
      for (std::size_t r = 0; r < runs; ++r) {
        const auto [lo, hi] = bounds_in(r, splitters_[k], buf);
        edges_[k * runs + r] = hi;
        if (k > 0) ends_[(k - 1) * runs + r] = lo;
        copies += hi - lo;
      }
      copies_[k] = copies;
    }
  };
  execute_on_workers(pool, find);
  if (error() != 0) return false;
  for (std::size_t r = 0; r < runs; ++r) ends_[(m - 1) * runs + r] = run[r].count;
  starts_[0] = 0;
  most_ = 0;
  for (std::size_t k = 0; k < m; ++k) {
    std::uint64_t rest = 0;
    for (std::size_t r = 0; r < runs; ++r) rest += ends_[k * runs + r] - edges_[k * runs + r];
    most_ = std::max(most_, static_cast<std::size_t>(rest));
    starts_[k + 1] = starts_[k] + copies_[k] + rest;
  }

  holders_ = holders_for(std::max(walkers, 1u));
  const std::size_t each =
      2 * bytes_of<std::int32_t>(std::max<std::size_t>(most_, 1)) + bytes_of<sort_workspace>(1);
  if (!holder_memory_.allocate(bytes_of<holder>(holders_) + holders_ * each, true)) return false;
  at = static_cast<char*>(holder_memory_.data());
  holder_at_ = carve<holder>(at, holders_);
  for (unsigned i = 0; i < holders_; ++i) {
    holder& s = *::new (holder_at_ + i) holder;
    s.values = carve<std::int32_t>(at, std::max<std::size_t>(most_, 1));
    s.scratch = carve<std::int32_t>(at, std::max<std::size_t>(most_, 1));
    s.work = ::new (carve<sort_workspace>(at, 1)) sort_workspace;
  }
  return true;
}

void merged_runs::failed(int e) const {
  int none = 0;
  error_.compare_exchange_strong(none, e, std::memory_order_relaxed);
}

void merged_runs::fill(holder& s, std::size_t k) const {
  const std::uint64_t first = starts_[k] + copies_[k];
  const auto n = static_cast<std::size_t>(starts_[k + 1] - first);
  const temp_file& file = spilled_->file();
  const std::uint64_t merged_at = first * sizeof(std::int32_t);
  if (merged_[k].load(std::memory_order_acquire)) {
    const temp_file& merged_file = merged_files_[k % merged_file_count_];
    if (const int e = merged_file.read_at(s.values, n * sizeof(std::int32_t), merged_at); e != 0) {
      failed(e);
    }
    return;
  }
  const std::size_t runs = spilled_->run_count();
  const sorted_run* const run = spilled_->runs();
  std::size_t got = 0;
  for (std::size_t r = 0; r < runs; ++r) {
    const std::uint64_t lo = edges_[k * runs + r], hi = ends_[k * runs + r];
    if (hi <= lo) continue;
    const auto m = static_cast<std::size_t>(hi - lo);
    if (const int e = file.read_at(s.values + got, m * sizeof(std::int32_t),
                                   (run[r].first + lo) * sizeof(std::int32_t));
        e != 0) {
      failed(e);
    }
    got += m;
  }
  if (n >= 2) {
    // Above the splitter and below the next one.
    key_range keys;
    keys.low = radix_key(splitters_[k]) + 1;
    if (k + 1 < ranges_) keys.high = radix_key(splitters_[k + 1]) - 1;
    sort_coordinates(std::span<std::int32_t>(s.values, n),
                     std::span<std::int32_t>(s.scratch, most_), *s.work, keys);
  }
  // Kept for the walks after, where it fits: a file that cannot take it leaves them to read
  // the runs again.
  const std::uint64_t bytes = std::uint64_t{n} * sizeof(std::int32_t);
  if (error() == 0 && n > 0 && merged_file_count_ > 0 && merged_at + bytes <= file_limit_ &&
      merged_files_[k % merged_file_count_].write_at(s.values, bytes, merged_at) == 0) {
    merged_[k].store(true, std::memory_order_release);
  }
}

merged_runs::holder& merged_runs::sorted_range(std::size_t k) const {
  for (;;) {
    holder* to_fill = nullptr;
    {
      // Holders are claimed under the lock, so that a range is read by one walk at a time; a walk
      // only leaves a holder without it.
      const std::lock_guard<std::mutex> hold(claims_);
      bool filling = false;
      for (unsigned i = 0; i < holders_ && !filling; ++i) {
        holder& s = holder_at_[i];
        if (s.range.load(std::memory_order_relaxed) != k) continue;
        const int users = s.users.load(std::memory_order_acquire);
        // A walk that needs a range waits for the walk that reads it: reading it again would
        // read the file again.
        if (users < 0) {
          filling = true;
        } else {
          s.users.fetch_add(1, std::memory_order_acquire);
          return s;
        }
      }
      if (!filling) {
        // Else one that no walk reads, to be filled; the one after the range's own place
        // first, so that ranges walked side by side take different holders.
        for (unsigned i = 0; i < holders_ && to_fill == nullptr; ++i) {
          holder& s = holder_at_[(k + i) % holders_];
          if (s.users.load(std::memory_order_acquire) != 0) continue;
          s.users.store(-1, std::memory_order_relaxed);
          s.range.store(k, std::memory_order_relaxed);
          to_fill = &s;
        }
      }
    }
    if (to_fill != nullptr) {
      fill(*to_fill, k);
      to_fill->users.store(1, std::memory_order_release);
      return *to_fill;
    }
    // Its range being read, or every holder read by another walk, each for one range: soon
    // one is free.
    std::this_thread::yield();
  }
}

}  // namespace gapcover
