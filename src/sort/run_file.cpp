#include "sort/run_file.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <span>

#include "sort/store_set.hpp"

namespace gapcover {

namespace {

// Runs the list first has room for, and samples; each doubles as needed.
constexpr std::size_t kFirstRuns = 256;
constexpr std::size_t kFirstSamples = std::size_t{1} << 14;

// A run is written by several workers from this many values, each through a buffer of its
// own of this size.
constexpr std::size_t kParallelValues = std::size_t{1} << 16;
constexpr std::size_t kWorkerBufferBytes = std::size_t{1} << 20;

// The splitters' bounds, held while the coordinates are read, take at most this much memory
// (a million cells of a splitter and a run): past it, as with many more runs or splitters than
// a small budget plans, the merge finds the bounds by reading the runs instead.
constexpr std::size_t kMostBoundsBytes = std::size_t{8} << 20;

// Makes room for `count` items of `size` bytes in m: at first for `first` of them, then
// twice as many each time, but within `most` bytes where the room asked for fits in them.
bool room_for(mapped_bytes& m, std::size_t count, std::size_t size, std::size_t first,
              std::size_t most = std::numeric_limits<std::size_t>::max()) {
  const std::size_t needed = count * size;
  if (needed <= m.size()) return true;
  const std::size_t limit = std::max(most, needed);
  return m.size() == 0 ? m.allocate(std::min(std::max(count, first) * size, limit))
                       : m.grow(std::min(std::max(needed, 2 * m.size()), limit));
}

}  // namespace

bool run_file::choose_splitters(const span_list& sorted) {
  const std::size_t n = sorted.size;
  if (aim_values_ == 0 || aim_range_ == 0 || n == 0) return true;
  // Every `gap`-th value of the first run, as a range's worth of all values takes about gap
  // of it; the first the least of all, none twice.
  const auto gap = static_cast<std::size_t>(std::max<std::uint64_t>(
      1, std::uint64_t{n} * aim_range_ / std::max<std::uint64_t>(aim_values_, n)));
  const std::size_t most = n / gap + 2;
  // Without the memory for them, the merge finds its splitters by samples alone.
  if (!splitters_.allocate(most * sizeof(std::int32_t))) return true;
  std::int32_t* const out = static_cast<std::int32_t*>(splitters_.data());
  std::size_t m = 0;
  out[m++] = std::numeric_limits<std::int32_t>::min();
  std::size_t at = 0;
  auto pick = [&](std::span<const std::int32_t> span) {
    for (std::size_t next = (at + gap - 1) / gap * gap; next < at + span.size(); next += gap) {
      if (span[next - at] > out[m - 1]) out[m++] = span[next - at];
    }
    at += span.size();
    return true;
  };
  sorted.for_each<false>(pick);
  splitter_count_ = m;
  return true;
}

void run_file::close_files(worker_pool* pool) {
  close_side_by_side(files_, pool);
}

void run_file::release_splitters() {
  splitters_.release();
  bounds_.release();
  splitter_count_ = 0;
}

int run_file::read(std::size_t r, std::uint64_t from, std::size_t n, std::int32_t* out) const {
  const sorted_run& run = runs()[r];
  const run_share* const share = static_cast<const run_share*>(shares_.data()) + run.first_share;
  // The last share that starts at or before `from`, and on through the next ones.
  std::size_t i = run.shares - 1;
  while (share[i].from > from) --i;
  while (n > 0) {
    const std::uint64_t end = i + 1 < run.shares ? share[i + 1].from : run.count;
    const auto m = static_cast<std::size_t>(std::min<std::uint64_t>(n, end - from));
    if (const int e = files_[share[i].file].read_at(
            out, m * sizeof(std::int32_t),
            (share[i].at + from - share[i].from) * sizeof(std::int32_t));
        e != 0) {
      return e;
    }
    out += m;
    from += m;
    n -= m;
    ++i;
  }
  return 0;
}

bool run_file::write_run(const span_list& sorted, worker_pool* pool) {
  if (dir_ == nullptr) dir_ = default_temp_directory();
  const std::size_t n = sorted.size;
  const std::size_t samples = (n + stride_ - 1) / stride_;
  if (!room_for(runs_, runs_count_ + 1, sizeof(sorted_run), kFirstRuns) ||
      !room_for(samples_, samples_count_ + samples, sizeof(std::int32_t), kFirstSamples) ||
      (runs_count_ == 0 && !choose_splitters(sorted))) {
    return false;
  }
  // This run's row of the splitters' bounds; without the room for it (or with positions past
  // what a row holds) the merge finds them all by reading the runs.
  const std::size_t row = 2 * splitter_count_;
  if (splitter_count_ > 0 &&
      (n > std::numeric_limits<std::uint32_t>::max() ||
       (runs_count_ + 1) * row * sizeof(std::uint32_t) > kMostBoundsBytes ||
       !room_for(bounds_, runs_count_ + 1, row * sizeof(std::uint32_t),
                 static_cast<std::size_t>(aim_values_ / n) + 2, kMostBoundsBytes))) {
    release_splitters();
  }
  const std::size_t m = splitter_count_;
  const std::int32_t* const splitter = static_cast<const std::int32_t*>(splitters_.data());
  std::uint32_t* const lower =
      m > 0 ? static_cast<std::uint32_t*>(bounds_.data()) + runs_count_ * row : nullptr;
  std::uint32_t* const upper = lower + m;
  // Bounds not found by the walk below lie at the run's end.
  std::fill_n(lower, 2 * m, static_cast<std::uint32_t>(n));
  // Each worker of pool writes a share, positions [w n / W, (w + 1) n / W): the first through
  // the buffer it was given, the others through buffers of their own; a short run, or one
  // without those buffers, the first alone.
  unsigned writers = n >= kParallelValues ? std::min(workers_of(pool), kFiles) : 1;
  const std::size_t own = std::size_t{writers - 1} * kWorkerBufferBytes;
  if (buffers_.size() < own && !buffers_.allocate(own, true)) writers = 1;
  // A file a writer, made as a writer first needs it; one that cannot be made fails the run
  // as the first would.
  for (unsigned w = 0; w < writers; ++w) {
    if (!files_[w].is_open() && (error_ = files_[w].open_in(dir_)) != 0) return false;
  }
  if (!room_for(shares_, shares_count_ + writers, sizeof(run_share), kFirstRuns)) return false;
  run_share* const shares = static_cast<run_share*>(shares_.data()) + shares_count_;
  std::int32_t* const sample = static_cast<std::int32_t*>(samples_.data()) + samples_count_;
  std::atomic<std::uint64_t> negatives{0};
  std::atomic<int> failure{0};
  auto share = [&](unsigned w) {
    if (w >= writers) return;
    const std::size_t from = n / writers * w + std::min<std::size_t>(w, n % writers);
    const std::size_t to = from + n / writers + (w < n % writers ? 1 : 0);
    const temp_file& file = files_[w];
    const std::uint64_t first = file.size() / sizeof(std::int32_t);
    shares[w] = {from, first, w};
    char* const buf =
        w == 0 ? buf_ : static_cast<char*>(buffers_.data()) + (w - 1) * kWorkerBufferBytes;
    const std::size_t fits = (w == 0 ? cap_ : kWorkerBufferBytes) / sizeof(std::int32_t);
    std::size_t at = from;       // the run's position of the next value
    std::size_t written = from;  // and of the first value not yet written
    std::size_t held = 0;
    std::uint64_t below = 0;
    // The splitters whose lower and upper bounds come next: those this share finds are above
    // (lower) or not below (upper) the value before its first, which an earlier share saw.
    std::size_t next_lower = 0, next_upper = 0;
    if (m > 0 && from > 0) {
      std::int32_t before = 0;
      auto last = [&](std::span<const std::int32_t> span) {
        before = span.back();
        return true;
      };
      sorted.for_each_between(from - 1, from, last);
      next_lower =
          static_cast<std::size_t>(std::upper_bound(splitter, splitter + m, before) - splitter);
      next_upper =
          static_cast<std::size_t>(std::lower_bound(splitter, splitter + m, before) - splitter);
    }
    const auto flush = [&] {
      if (held == 0) return true;
      const int e = file.write_at(buf, held * sizeof(std::int32_t),
                                  (first + written - from) * sizeof(std::int32_t));
      written += held;
      held = 0;
      if (e == 0) return true;
      int none = 0;
      failure.compare_exchange_strong(none, e, std::memory_order_relaxed);
      return false;
    };
    auto each = [&](std::span<const std::int32_t> span) {
      if (failure.load(std::memory_order_relaxed) != 0) return false;
      if (m > 0 && !span.empty()) {
        // A splitter's copies begin at the first value not below it, and end at the first
        // above it.
        for (; next_lower < m && splitter[next_lower] <= span.back(); ++next_lower) {
          lower[next_lower] = static_cast<std::uint32_t>(
              at +
              static_cast<std::size_t>(
                  std::lower_bound(span.begin(), span.end(), splitter[next_lower]) - span.begin()));
        }
        for (; next_upper < m && splitter[next_upper] < span.back(); ++next_upper) {
          upper[next_upper] = static_cast<std::uint32_t>(
              at +
              static_cast<std::size_t>(
                  std::upper_bound(span.begin(), span.end(), splitter[next_upper]) - span.begin()));
        }
      }
      below +=
          static_cast<std::uint64_t>(std::lower_bound(span.begin(), span.end(), 0) - span.begin());
      for (std::size_t next = (at + stride_ - 1) / stride_ * stride_; next < at + span.size();
           next += stride_) {
        sample[next / stride_] = span[next - at];
      }
      at += span.size();
      while (!span.empty()) {
        const std::size_t k = std::min(span.size(), fits - held);
        std::memcpy(buf + held * sizeof(std::int32_t), span.data(), k * sizeof(std::int32_t));
        held += k;
        span = span.subspan(k);
        if (held == fits && !flush()) return false;
      }
      return true;
    };
    sorted.for_each_between(from, to, each);
    flush();
    negatives.fetch_add(below, std::memory_order_relaxed);
  };
  execute_on_workers(pool, share);
  if ((error_ = failure.load()) != 0) return false;
  for (unsigned w = 0; w < writers; ++w) {
    const std::uint64_t values = (w + 1 < writers ? shares[w + 1].from : n) - shares[w].from;
    files_[w].extend_to((shares[w].at + values) * sizeof(std::int32_t));
  }
  negatives_ += negatives.load();
  static_cast<sorted_run*>(runs_.data())[runs_count_++] = {n, shares_count_, writers,
                                                           samples_count_};
  shares_count_ += writers;
  samples_count_ += samples;
  written_ += n;
  return true;
}

}  // namespace gapcover
