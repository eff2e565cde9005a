#include "sort/merge.hpp"

#include <sys/resource.h>

#include <limits>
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
      if (const int e = spilled_->read(r, at, size, buf); e != 0) {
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

std::size_t merged_runs::samples_a_range(std::size_t samples, std::size_t runs,
                                         std::size_t range_values, std::size_t stride) {
  // Many runs make the table of edges large (a cell for each range and run): past a cell a
  // sample, or kMostCells, the ranges of samples grow instead (those of the first run join
  // while they are small, and their bounds have a most of their own).
  const std::size_t cells_at_most = std::max(samples, kMostCells);
  return std::max({range_values / stride, std::size_t{1},
                   (samples * runs + cells_at_most - 1) / cells_at_most});
}

bool merged_runs::choose_splitters(std::span<const std::int32_t> order, std::size_t per_range,
                                   std::uint64_t most) {
  const run_file& spilled = *spilled_;
  const std::span<const std::int32_t> chosen = spilled.splitters();
  const std::size_t runs = spilled.run_count();
  const sorted_run* const run = spilled.runs();
  // The values of the first run's range q past its splitter's copies, and those copies.
  const auto rest_of = [&](std::size_t q) {
    std::uint64_t rest = 0;
    for (std::size_t r = 0; r < runs; ++r) {
      rest +=
          (q + 1 < chosen.size() ? spilled.lower(r)[q + 1] : run[r].count) - spilled.upper(r)[q];
    }
    return rest;
  };
  const auto copies_of = [&](std::size_t q) {
    std::uint64_t copies = 0;
    for (std::size_t r = 0; r < runs; ++r) copies += spilled.upper(r)[q] - spilled.lower(r)[q];
    return copies;
  };
  // Calls put(value, k) on the splitters in order, k the first run's splitter or kSampled for a
  // sample: the first run's, but for those whose range joins those before it while together
  // they hold at most `most` (a first run unlike the rest leaves many nearly empty), then,
  // past one whose range holds more than `most`, the samples of that range every per_range of
  // them. Without the first run's, one range from the least int32_t holds all.
  const auto each = [&](auto put) {
    const std::size_t ranges = std::max<std::size_t>(chosen.size(), 1);
    for (std::size_t q = 0; q < ranges; ++q) {
      const std::int32_t from =
          chosen.empty() ? std::numeric_limits<std::int32_t>::min() : chosen[q];
      put(from, chosen.empty() ? kSampled : static_cast<std::uint32_t>(q));
      std::uint64_t rest = chosen.empty() ? most + 1 : rest_of(q);
      if (rest <= most) {
        for (std::uint64_t more;
             q + 1 < ranges && (more = copies_of(q + 1) + rest_of(q + 1)) <= most - rest;) {
          rest += more;
          ++q;
        }
        continue;
      }
      const auto first = static_cast<std::size_t>(
          std::upper_bound(order.begin(), order.end(), from) - order.begin());
      const auto last = static_cast<std::size_t>(
          q + 1 < chosen.size()
              ? std::lower_bound(order.begin(), order.end(), chosen[q + 1]) - order.begin()
              : static_cast<std::ptrdiff_t>(order.size()));
      std::int32_t before = from;
      for (std::size_t i = first + per_range; i < last; i += per_range) {
        if (order[i] > before) put(order[i], kSampled);
        before = order[i];
      }
    }
  };
  std::size_t m = 0;
  each([&](std::int32_t, std::uint32_t) { ++m; });
  const std::size_t cells = m * runs;
  const std::size_t bytes = bytes_of<std::int32_t>(m) + bytes_of<std::uint64_t>(m + 1) +
                            bytes_of<std::uint64_t>(m) + 2 * bytes_of<std::uint64_t>(cells) +
                            bytes_of<std::atomic<bool>>(m) + bytes_of<std::uint32_t>(m) +
                            bytes_of<std::atomic<std::uint64_t>>(m);
  if (!memory_.allocate(bytes)) return false;
  char* at = static_cast<char*>(memory_.data());
  splitters_ = carve<std::int32_t>(at, m);
  starts_ = carve<std::uint64_t>(at, m + 1);
  copies_ = carve<std::uint64_t>(at, m);
  edges_ = carve<std::uint64_t>(at, cells);
  ends_ = carve<std::uint64_t>(at, cells);
  merged_ = carve<std::atomic<bool>>(at, m);
  k_of_ = carve<std::uint32_t>(at, m);
  served_ = carve<std::atomic<std::uint64_t>>(at, m);
  for (std::size_t k = 0; k < m; ++k) {
    ::new (merged_ + k) std::atomic<bool>(false);
    ::new (served_ + k) std::atomic<std::uint64_t>(0);
  }
  std::size_t k = 0;
  each([&](std::int32_t v, std::uint32_t q) {
    splitters_[k] = v;
    k_of_[k] = q;
    ++k;
  });
  ranges_ = m;
  return true;
}

bool merged_runs::prepare(run_file& spilled, worker_pool* pool, unsigned walkers,
                          std::size_t range_values) {
  spilled_ = &spilled;
  merged_count_.store(0, std::memory_order_relaxed);
  const std::size_t stride = spilled.stride();
  const std::size_t runs = spilled.run_count();
  const sorted_run* const run = spilled.runs();
  size_ = 0;
  for (std::size_t r = 0; r < runs; ++r) size_ += run[r].count;
  ranges_ = 0;
  if (size_ == 0) return true;

  // The samples in order, for splitters within the ranges that the first run's splitters
  // leave crowded: every per_range of them one.
  const std::size_t samples = spilled.sample_count();
  int_table sorted, scratch;
  mapped<sort_workspace> work;
  if (!sorted.resize_for_overwrite(samples) || !scratch.resize_for_overwrite(samples) ||
      !work.allocate()) {
    return false;
  }
  std::copy_n(spilled.samples(), samples, sorted.values().data());
  sort_coordinates(sorted.values(), scratch.values(), *work);
  const std::size_t per_range = samples_a_range(samples, runs, range_values, stride);
  if (!choose_splitters(sorted.values(), per_range, std::uint64_t{per_range} * stride)) {
    return false;
  }
  const std::size_t m = ranges_;
  open_merged_files(spilled.directory(), walkers);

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
        // Recorded as the run was written, or else found in it.
        const auto [lo, hi] =
            k_of_[k] != kSampled
                ? std::pair<std::uint64_t, std::uint64_t>{spilled.lower(r)[k_of_[k]],
                                                          spilled.upper(r)[k_of_[k]]}
                : bounds_in(r, splitters_[k], buf);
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
  std::size_t empty = 0;
  for (std::size_t k = 0; k < m; ++k) {
    std::uint64_t rest = 0;
    for (std::size_t r = 0; r < runs; ++r) rest += ends_[k * runs + r] - edges_[k * runs + r];
    most_ = std::max(most_, static_cast<std::size_t>(rest));
    starts_[k + 1] = starts_[k] + copies_[k] + rest;
    if (rest == 0) ++empty;
  }
  // A range with nothing past its copies is never read: it counts as merged from the start.
  merged_count_.store(empty, std::memory_order_relaxed);

  holders_ = holders_for(std::max(walkers, 1u));
  const std::size_t each =
      2 * bytes_of<std::int32_t>(std::max<std::size_t>(most_, 1)) + bytes_of<sort_workspace>(1);
  if (!holder_memory_.allocate(bytes_of<holder>(holders_) + holders_ * each, true)) return false;
  char* at = static_cast<char*>(holder_memory_.data());
  holder_at_ = carve<holder>(at, holders_);
  for (unsigned i = 0; i < holders_; ++i) {
    holder& s = *::new (holder_at_ + i) holder;
    s.values = carve<std::int32_t>(at, std::max<std::size_t>(most_, 1));
    s.scratch = carve<std::int32_t>(at, std::max<std::size_t>(most_, 1));
    s.work = ::new (carve<sort_workspace>(at, 1)) sort_workspace;
  }
  return true;
}

void merged_runs::close_files(worker_pool* pool) {
  close_side_by_side(merged_files_, pool);
}

void merged_runs::failed(int e) const {
  int none = 0;
  error_.compare_exchange_strong(none, e, std::memory_order_relaxed);
}

void merged_runs::fill(holder& s, std::size_t k) const {
  const std::uint64_t first = starts_[k] + copies_[k];
  const auto n = static_cast<std::size_t>(starts_[k + 1] - first);
  const std::uint64_t merged_at = first * sizeof(std::int32_t);
  if (merged_[k].load(std::memory_order_acquire)) {
    const temp_file& merged_file = merged_files_[k % merged_file_count_];
    if (const int e = merged_file.read_at(s.values, n * sizeof(std::int32_t), merged_at); e != 0) {
      failed(e);
    }
    return;
  }
  const std::size_t runs = spilled_->run_count();
  std::size_t got = 0;
  for (std::size_t r = 0; r < runs; ++r) {
    const std::uint64_t lo = edges_[k * runs + r], hi = ends_[k * runs + r];
    if (hi <= lo) continue;
    const auto m = static_cast<std::size_t>(hi - lo);
    if (const int e = spilled_->read(r, lo, m, s.values + got); e != 0) failed(e);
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
    // The last range merged: the runs' files are read no more, and the walk that merged it
    // gives them back while the others go on.
    if (merged_count_.fetch_add(1, std::memory_order_acq_rel) + 1 == ranges_) {
      spilled_->close_files();
    }
  }
}

merged_runs::holder* merged_runs::claim(std::size_t k, bool ahead) const {
  // Of the holders that no walk reads, an empty one or one whose range the walk of the
  // moment has handed out whole, which it needs no more; else, for a range a walk needs, one
  // filled ahead, the farthest first, and last one that a walk has yet to come back to.
  holder* best = nullptr;
  std::pair<int, std::size_t> best_rank;
  for (unsigned i = 0; i < holders_; ++i) {
    holder& s = holder_at_[i];
    if (s.users.load(std::memory_order_acquire) != 0) continue;
    const std::size_t range = s.range.load(std::memory_order_relaxed);
    int kind = 0;
    if (range != ~std::size_t{0}) {
      const std::uint64_t rest = starts_[range + 1] - starts_[range] - copies_[range];
      const bool whole = rest == 0 || served_[range].load(std::memory_order_relaxed) % rest == 0;
      kind = s.ahead ? 1 : whole ? 0 : 2;
    }
    const std::pair<int, std::size_t> rank{kind, kind == 1 ? ~range : range};
    if ((ahead && kind != 0) || (best != nullptr && best_rank <= rank)) continue;
    best = &s;
    best_rank = rank;
  }
  if (best != nullptr) {
    best->users.store(-1, std::memory_order_relaxed);
    best->range.store(k, std::memory_order_relaxed);
    best->ahead = ahead;
  }
  return best;
}

merged_runs::holder& merged_runs::sorted_range(std::size_t k) const {
  for (;;) {
    holder* to_fill = nullptr;
    std::size_t range = k;
    {
      // Holders are claimed under the lock, so that a range is read by one walk at a time; a walk
      // only leaves a holder without it.
      const std::lock_guard<std::mutex> hold(claims_);
      const auto held = [&](std::size_t j) -> holder* {
        for (unsigned i = 0; i < holders_; ++i) {
          if (holder_at_[i].range.load(std::memory_order_relaxed) == j) return &holder_at_[i];
        }
        return nullptr;
      };
      if (holder* const s = held(k); s == nullptr) {
        to_fill = claim(k, false);
      } else if (s->users.load(std::memory_order_acquire) >= 0) {
        s->users.fetch_add(1, std::memory_order_acquire);
        s->ahead = false;
        return *s;
      } else {
        // A walk that needs a range waits for the walk that reads it, as reading it again
        // would read the file again; meanwhile it reads one of the next few that no holder
        // has, for the walks after, which need them soon.
        for (std::size_t j = k + 1; j < std::min(ranges_, k + 1 + kAheadRanges); ++j) {
          if (held(j) != nullptr) continue;
          to_fill = claim(j, true);
          range = j;
          break;
        }
      }
    }
    if (to_fill != nullptr) {
      fill(*to_fill, range);
      if (range == k) {
        to_fill->users.store(1, std::memory_order_release);
        return *to_fill;
      }
      to_fill->users.store(0, std::memory_order_release);
      continue;
    }
    // Its range being read, or every holder read by another walk, each for one range: soon
    // one is free.
    std::this_thread::yield();
  }
}

}  // namespace gapcover
