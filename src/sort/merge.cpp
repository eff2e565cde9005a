#include "sort/merge.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>

namespace gapcover {

namespace {

// The key of a run that is used up: above every value's key.
constexpr std::int64_t kDone = std::numeric_limits<std::int64_t>::max();

template <class T>
T* carve(char*& at, std::size_t n) {
  T* const p = reinterpret_cast<T*>(at);
  at += (n * sizeof(T) + 15) / 16 * 16;
  return p;
}

}  // namespace

bool run_merger::prepare(const temp_file& file, const sorted_run* runs, std::size_t count,
                         std::size_t buffer_values) {
  file_ = &file;
  runs_ = runs;
  count_ = count;
  leaves_ = std::bit_ceil(std::max<std::size_t>(count, 1));
  buffer_values_ = std::max<std::size_t>(buffer_values, 1);
  size_ = 0;
  for (std::size_t r = 0; r < count; ++r) size_ += runs[r].count;
  const std::size_t bytes = (count * buffer_values_ * sizeof(std::int32_t) + 15) / 16 * 16 +
                            2 * ((count * sizeof(std::int32_t*) + 15) / 16 * 16) +
                            (count * sizeof(std::uint64_t) + 15) / 16 * 16 +
                            (leaves_ * sizeof(std::int64_t) + 15) / 16 * 16 +
                            (3 * leaves_ * sizeof(std::size_t) + 15) / 16 * 16 +
                            kBatchValues * sizeof(std::int32_t);
  if (!memory_.allocate(bytes)) return false;
  char* at = static_cast<char*>(memory_.data());
  buffers_ = carve<std::int32_t>(at, count * buffer_values_);
  next_ = carve<const std::int32_t*>(at, count);
  end_ = carve<const std::int32_t*>(at, count);
  unread_ = carve<std::uint64_t>(at, count);
  key_ = carve<std::int64_t>(at, leaves_);
  losers_ = carve<std::size_t>(at, 3 * leaves_);  // the losers, then room to build them
  out_ = carve<std::int32_t>(at, kBatchValues);
  state_ = {};
  state_.reverse = true;  // so that the first walk starts afresh
  return true;
}

template <bool Reverse>
bool run_merger::refill(std::size_t r) const {
  const std::uint64_t m = std::min<std::uint64_t>(buffer_values_, unread_[r]);
  if (m == 0) return false;
  const sorted_run& run = runs_[r];
  // Going up, the values after those read; going down, the ones before.
  const std::uint64_t first =
      Reverse ? run.first + unread_[r] - m : run.first + run.count - unread_[r];
  std::int32_t* const buf = buffers_ + r * buffer_values_;
  if (const int e = file_->read_at(buf, m * sizeof(std::int32_t), first * sizeof(std::int32_t));
      e != 0) {
    state_.error = e;
    return false;
  }
  unread_[r] -= m;
  next_[r] = Reverse ? buf + m : buf;
  end_[r] = Reverse ? buf : buf + m;
  return true;
}

namespace {

// Takes the next key of run r into key[r]: going up the value after, going down the value
// before, negated; kDone when none is left.
template <bool Reverse, class Refill>
inline void advance(std::size_t r, const std::int32_t** next, const std::int32_t** end,
                    std::int64_t* key, Refill refill) {
  if (next[r] == end[r] && !refill(r)) {
    key[r] = kDone;
  } else if constexpr (Reverse) {
    key[r] = -static_cast<std::int64_t>(*--next[r]);
  } else {
    key[r] = *next[r]++;
  }
}

}  // namespace

void run_merger::restart(bool reverse) const {
  state_ = {};
  state_.reverse = reverse;
  const auto start = [&]<bool Reverse>() {
    for (std::size_t r = 0; r < count_; ++r) {
      unread_[r] = runs_[r].count;
      next_[r] = end_[r] = nullptr;
      advance<Reverse>(r, next_, end_, key_, [&](std::size_t i) { return refill<Reverse>(i); });
    }
  };
  if (reverse) {
    start.template operator()<true>();
  } else {
    start.template operator()<false>();
  }
  for (std::size_t r = count_; r < leaves_; ++r) key_[r] = kDone;
  // The tree of losers, built from the leaves up: node i (1 <= i < leaves_) holds the loser
  // of the match between its two children's winners. The winners are kept past the losers
  // while building, leaf r's at leaves_ + r.
  std::size_t* const winners = losers_ + leaves_;
  for (std::size_t r = 0; r < leaves_; ++r) winners[leaves_ + r] = r;
  for (std::size_t node = leaves_ - 1; node > 0; --node) {
    const std::size_t a = winners[2 * node], b = winners[2 * node + 1];
    const bool a_wins = key_[a] <= key_[b];
    winners[node] = a_wins ? a : b;
    losers_[node] = a_wins ? b : a;
  }
  winner_ = leaves_ == 1 ? 0 : winners[1];
}

template <bool Reverse>
std::size_t run_merger::merge_into(std::int32_t* out, std::size_t most) const {
  const auto more = [this](std::size_t r) { return refill<Reverse>(r); };
  std::size_t w = winner_;
  std::size_t k = 0;
  for (; k < most && key_[w] != kDone; ++k) {
    out[k] = static_cast<std::int32_t>(Reverse ? -key_[w] : key_[w]);
    advance<Reverse>(w, next_, end_, key_, more);
    // Up the tree without branches: which run wins a match is as good as random.
    std::int64_t kw = key_[w];
    for (std::size_t node = (w + leaves_) >> 1; node > 0; node >>= 1) {
      const std::size_t l = losers_[node];
      const std::int64_t kl = key_[l];
      const bool lost = kl < kw;
      losers_[node] = lost ? w : l;
      w = lost ? l : w;
      kw = lost ? kl : kw;
    }
  }
  winner_ = w;
  return k;
}

std::span<const std::int32_t> run_merger::next(std::size_t most) const {
  if (state_.error != 0 || count_ == 0) return {};
  const std::size_t m =
      state_.reverse ? merge_into<true>(out_, most) : merge_into<false>(out_, most);
  if (state_.error != 0 || m == 0) return {};
  if (state_.reverse) std::reverse(out_, out_ + m);
  state_.at += m;
  state_.has_last = true;
  state_.last = state_.reverse ? out_[0] : out_[m - 1];
  return {out_, m};
}

}  // namespace gapcover
