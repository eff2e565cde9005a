#include "sort/spill.hpp"

#include <algorithm>
#include <cstring>
#include <span>

namespace gapcover {

namespace {

// Runs the list first has room for, and samples; each doubles as needed.
constexpr std::size_t kFirstRuns = 256;
constexpr std::size_t kFirstSamples = std::size_t{1} << 14;

// Makes room for `count` items of `size` bytes in m.
bool room_for(mapped_bytes& m, std::size_t count, std::size_t size, std::size_t first) {
  if (count * size <= m.size()) return true;
  return m.size() == 0 ? m.allocate(std::max(count, first) * size)
                       : m.grow(std::max(count * size, 2 * m.size()));
}

}  // namespace

std::int32_t* spilling_store::room(std::size_t k) {
  if (store_.size() > 0 && store_.size() + k > run_values_ && !spill()) return nullptr;
  room_ = store_.room(k);
  if (room_ == nullptr && store_.size() > 0 && spill()) room_ = store_.room(k);
  return room_;
}

bool spilling_store::added(std::size_t k) {
  const std::size_t before = store_.size();
  return store_.added(k) || recover(room_, store_.size() - before, k);
}

bool spilling_store::add(const std::int32_t* values, std::size_t k) {
  while (k > 0) {
    if (store_.size() >= run_values_ && !spill()) return false;
    const std::size_t m = std::min(k, run_values_ - store_.size());
    const std::size_t before = store_.size();
    if (!store_.add(values, m) && !recover(values, store_.size() - before, m)) return false;
    values += m;
    k -= m;
  }
  return true;
}

bool spilling_store::recover(const std::int32_t* values, std::size_t took, std::size_t k) {
  // The values taken stay in the store; with those written out, the rest may fit.
  if (store_.size() == 0 || !spill()) return false;
  return took == k || store_.add(values + took, k - took);
}

bool spilling_store::spill() {
  if (!store_.sort() || !write_run(spans_of(store_))) return false;
  store_.clear();
  return true;
}

bool spilling_store::write_run(const span_list& sorted) {
  if (!file_.is_open()) {
    if ((error_ = file_.open_in(dir_)) != 0) return false;
  }
  const std::size_t samples = (sorted.size + stride_ - 1) / stride_;
  if (!room_for(runs_, runs_count_ + 1, sizeof(sorted_run), kFirstRuns) ||
      !room_for(samples_, samples_count_ + samples, sizeof(std::int32_t), kFirstSamples)) {
    return false;
  }
  const std::size_t first_sample = samples_count_;
  auto* const sample = static_cast<std::int32_t*>(samples_.data());
  std::size_t at = 0;  // the run's position of the span's first value
  const std::uint64_t first = file_.size() / sizeof(std::int32_t);
  // The values go out through the buffer, a buffer at a time, not a chunk of the store at a
  // time.
  const std::size_t fits = cap_ / sizeof(std::int32_t);
  std::size_t held = 0;
  const auto flush = [&] {
    if (held == 0) return true;
    error_ = file_.append(buf_, held * sizeof(std::int32_t));
    held = 0;
    return error_ == 0;
  };
  auto each = [&](std::span<const std::int32_t> span) {
    negatives_ +=
        static_cast<std::uint64_t>(std::lower_bound(span.begin(), span.end(), 0) - span.begin());
    for (std::size_t next = (at + stride_ - 1) / stride_ * stride_; next < at + span.size();
         next += stride_) {
      sample[samples_count_++] = span[next - at];
    }
    at += span.size();
    while (!span.empty()) {
      const std::size_t m = std::min(span.size(), fits - held);
      std::memcpy(buf_ + held * sizeof(std::int32_t), span.data(), m * sizeof(std::int32_t));
      held += m;
      span = span.subspan(m);
      if (held == fits && !flush()) return false;
    }
    return true;
  };
  if (!sorted.for_each<false>(each) || !flush()) return false;
  static_cast<sorted_run*>(runs_.data())[runs_count_++] = {first, sorted.size, first_sample};
  spilled_ += sorted.size;
  return true;
}

bool spilling_store::finish() {
  if (store_.size() > 0 && !spill()) return false;
  store_.release_tables();
  return true;
}

}  // namespace gapcover
