#include "sort/run_file.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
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

// Makes room for `count` items of `size` bytes in m.
bool room_for(mapped_bytes& m, std::size_t count, std::size_t size, std::size_t first) {
  if (count * size <= m.size()) return true;
  return m.size() == 0 ? m.allocate(std::max(count, first) * size)
                       : m.grow(std::max(count * size, 2 * m.size()));
}

}  // namespace

bool run_file::write_run(const span_list& sorted, worker_pool* pool) {
  if (!file_.is_open()) {
    if (dir_ == nullptr) dir_ = default_temp_directory();
    if ((error_ = file_.open_in(dir_)) != 0) return false;
  }
  const std::size_t n = sorted.size;
  const std::size_t samples = (n + stride_ - 1) / stride_;
  if (!room_for(runs_, runs_count_ + 1, sizeof(sorted_run), kFirstRuns) ||
      !room_for(samples_, samples_count_ + samples, sizeof(std::int32_t), kFirstSamples)) {
    return false;
  }
  // Each worker of pool writes a share, positions [w n / W, (w + 1) n / W): the first through
  // the buffer it was given, the others through buffers of their own; a short run, or one
  // without those buffers, the first alone.
  unsigned writers = n >= kParallelValues ? workers_of(pool) : 1;
  const std::size_t own = std::size_t{writers - 1} * kWorkerBufferBytes;
  if (buffers_.size() < own && !buffers_.allocate(own, true)) writers = 1;
  const std::uint64_t first = file_.size() / sizeof(std::int32_t);
  std::int32_t* const sample = static_cast<std::int32_t*>(samples_.data()) + samples_count_;
  std::atomic<std::uint64_t> negatives{0};
  std::atomic<int> failure{0};
  auto share = [&](unsigned w) {
    if (w >= writers) return;
    const std::size_t from = n / writers * w + std::min<std::size_t>(w, n % writers);
    const std::size_t to = from + n / writers + (w < n % writers ? 1 : 0);
    char* const buf =
        w == 0 ? buf_ : static_cast<char*>(buffers_.data()) + (w - 1) * kWorkerBufferBytes;
    const std::size_t fits = (w == 0 ? cap_ : kWorkerBufferBytes) / sizeof(std::int32_t);
    std::size_t at = from;       // the run's position of the next value
    std::size_t written = from;  // and of the first value not yet written
    std::size_t held = 0;
    std::uint64_t below = 0;
    const auto flush = [&] {
      if (held == 0) return true;
      const int e = file_.write_at(buf, held * sizeof(std::int32_t),
                                   (first + written) * sizeof(std::int32_t));
      written += held;
      held = 0;
      if (e == 0) return true;
      int none = 0;
      failure.compare_exchange_strong(none, e, std::memory_order_relaxed);
      return false;
    };
    auto each = [&](std::span<const std::int32_t> span) {
      if (failure.load(std::memory_order_relaxed) != 0) return false;
      below +=
          static_cast<std::uint64_t>(std::lower_bound(span.begin(), span.end(), 0) - span.begin());
      for (std::size_t next = (at + stride_ - 1) / stride_ * stride_; next < at + span.size();
           next += stride_) {
        sample[next / stride_] = span[next - at];
      }
      at += span.size();
      while (!span.empty()) {
        const std::size_t m = std::min(span.size(), fits - held);
        std::memcpy(buf + held * sizeof(std::int32_t), span.data(), m * sizeof(std::int32_t));
        held += m;
        span = span.subspan(m);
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
  file_.extend_to((first + n) * sizeof(std::int32_t));
  negatives_ += negatives.load();
  static_cast<sorted_run*>(runs_.data())[runs_count_++] = {first, n, samples_count_};
  samples_count_ += samples;
  written_ += n;
  return true;
}

}  // namespace gapcover
