// The pipe's producer of blocks: whichever worker is free reads the next block in turn, cut at
// its last white space, the bytes after it carried to the next.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "input/parallel_input.hpp"
#include "text/block_parser.hpp"
#include "text/reader.hpp"

namespace gapcover {

namespace {

// The bytes from the end of a block's text looked at for white space before the producer is
// asked whether it paused: more than any token in range, so that a pause after whole tokens
// and the start of the next one is seen, and few enough to cost nothing.
constexpr std::size_t kTailLooked = 64;

// Whether one of the last kTailLooked bytes of [t, t + len) is white space: the text then
// holds whole tokens, which a paused producer's block may end after.
bool ends_near_white_space(const char* t, std::size_t len) {
  const std::size_t from = len > kTailLooked ? len - kTailLooked : 0;
  for (std::size_t i = len; i-- > from;) {
    if (reader::white_space(t[i])) return true;
  }
  return false;
}

// Whether [p, p + size), which holds no white space, may be the start of a number still
// being written: a sign or none, then digits only.
bool may_go_on(const char* p, std::size_t size) {
  std::size_t i = size > 0 && (p[0] == '+' || p[0] == '-') ? 1 : 0;
  while (i < size && static_cast<unsigned char>(p[i] - '0') < 10) ++i;
  return i == size;
}

}  // namespace

ssize_t parallel_reader::take(char* buf, std::size_t cap) {
  if (!pipe_.first.empty()) {
    const std::size_t n = std::min(cap, pipe_.first.size());
    std::memcpy(buf, pipe_.first.data(), n);
    pipe_.first.remove_prefix(n);
    return static_cast<ssize_t>(n);
  }
  return pipe_.src.read(pipe_.src.ctx, buf, cap);
}

void parallel_reader::work(unsigned w) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Reading comes first: it is the one step that cannot be shared, so it never waits for a
    // parse to end; but a read that would wait for a paused producer waits after the blocks
    // read so far are parsed (they may hold the count's last value).
    if (!stopped_ && !pipe_.reading && !no_more_ && pipe_.free_count > 0 &&
        (claimed_ == published_ || !pipe_.first.empty() || pipe_.src.ready == nullptr ||
         pipe_.src.ready(pipe_.src.ctx, 0))) {
      read_block(lock);
      continue;
    }
    if (keep_settled(w, lock)) continue;
    const unsigned scratch = free_scratch(w);
    if (claimed_ < published_ && scratch != kNoScratch) {
      parse(claimed_++, w, scratch, lock);
      continue;
    }
    // Done once reading has stopped, nothing is in flight and no block is held.
    if (stopped_ && in_flight_ == 0 && scratch != kNoScratch &&
        std::count(holds_ + w * kScratches, holds_ + (w + 1) * kScratches, kNoBlock) ==
            kScratches) {
      break;
    }
    turns_.sleep(w, lock);
  }
  wake_all();
}

void parallel_reader::read_block(std::unique_lock<std::mutex>& lock) {
  if ((published_ + 1) * sizeof(block_state) > states_.size() &&
      !states_.grow(2 * states_.size())) {
    // No room to keep another block: the exact reader goes on from here.
    no_more_ = true;
    confirm();
    wake();
    return;
  }
  const unsigned buffer = pipe_.free[--pipe_.free_count];
  pipe_.reading = true;
  ++in_flight_;
  const std::size_t carried = pipe_.carry_size;
  char* const t = text(buffer);
  lock.unlock();

  std::memcpy(t, pipe_.carry.data(), carried);
  std::size_t len = carried;
  bool ended = false, failed = false;
  int error = 0;
  for (std::size_t got = 0; got < block_bytes_;) {
    // A producer that pauses after whole tokens (a line typed, the count's values written
    // and the pipe held open, perhaps with the start of what comes next) has its text up to
    // the last white space taken now rather than once the block is full; one that keeps up
    // is not taken for paused: blocks ended wherever a pipe was empty for a moment would be
    // many and small.
    if (len > 0 && pipe_.first.empty() && pipe_.src.ready != nullptr &&
        ends_near_white_space(t, len) && !pipe_.src.ready(pipe_.src.ctx, kPauseMs)) {
      break;
    }
    if (got == 0 && pipe_.first.empty() && pipe_.src.ready != nullptr) {
      // Nothing to read yet: the blocks that other workers parse meanwhile may end reading
      // (the count's last value among them), and then this block is not read at all.
      while (!pipe_.src.ready(pipe_.src.ctx, kPauseCheckMs)) {
        if (stop_seen_.load(std::memory_order_acquire)) {
          lock.lock();
          pipe_.reading = false;
          --in_flight_;
          wake();
          return;
        }
      }
    }
    const ssize_t n = take(t + len, block_bytes_ - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      len += static_cast<std::size_t>(n);
    } else if (n == 0) {
      ended = true;
      break;
    } else if (errno != EINTR) {
      failed = true;
      error = errno != 0 ? errno : EIO;
      break;
    }
  }
  // The text ends at its last white space, or at the end of the input. After a failure the
  // bytes after the last white space are not a whole token yet: the exact reader meets
  // the failure right after them, as it would have. As the carry has no white space, what
  // follows the last white space is at most the bytes just read, and fits the carry.
  std::size_t cut = len;
  if (!ended) {
    while (cut > 0 && !reader::white_space(t[cut - 1])) --cut;
    // A tail in which a token has ended (a byte after it that no number goes on with) stays
    // in the block: the exact reader, which takes over at it, needs nothing after it.
    if (cut > 0 && !may_go_on(t + cut, len - cut)) cut = len;
  }
  // Text with no white space at all belongs to a token longer than a block: the block keeps
  // it whole, unparsed, and the exact reader goes on from its start.
  const bool long_token = cut == 0 && !ended;
  if (long_token) cut = len;
  std::memcpy(pipe_.carry.data(), t + cut, len - cut);
  std::memset(t + cut, ' ', block_padding);

  lock.lock();
  pipe_.carry_size = len - cut;
  pipe_.reading = false;
  --in_flight_;
  block_state& b = static_cast<block_state*>(states_.data())[published_];
  b = {buffer, text_end_, cut, 0, long_token ? 0 : cut, 0, long_token, long_token, 0, 0, kNoScratch,
       false,  0,         0,   0};
  text_end_ += cut;
  ++published_;
  if (ended || failed || long_token || published_ == kMaxBlocks) no_more_ = true;
  if (failed) {
    pipe_.failed = true;
    pipe_.error = error;
  }
  pipe_.ended = ended;
  confirm();
  wake();
}

std::size_t parallel_reader::copy_leftover(char* out) const {
  const auto* const states = static_cast<const block_state*>(states_.data());
  std::size_t n = 0;
  const auto put = [&](const char* from, std::size_t size) {
    if (out != nullptr) std::memcpy(out + n, from, size);
    n += size;
  };
  for (std::size_t k = complete_block_; k < published_; ++k) {
    const block_state& b = states[k];
    const std::size_t from = k == complete_block_ ? complete_at_ : 0;
    if (b.cut > from) put(text(b.buffer) + from, b.cut - from);
  }
  put(static_cast<const char*>(pipe_.carry.data()), pipe_.carry_size);
  put(pipe_.first.data(), pipe_.first.size());
  return n;
}

int parallel_reader::source_state() const {
  return pipe_.failed ? pipe_.error : pipe_.ended ? -1 : 0;
}

ssize_t parallel_reader::read_rest(void* self, char* buf, std::size_t cap) {
  auto& r = *static_cast<parallel_reader*>(self);
  const auto* const states = static_cast<const block_state*>(r.states_.data());
  while (r.rest_block_ < r.published_) {
    const block_state& b = states[r.rest_block_];
    if (r.rest_at_ < b.cut) {
      const std::size_t n = std::min(cap, b.cut - r.rest_at_);
      std::memcpy(buf, r.text(b.buffer) + r.rest_at_, n);
      r.rest_at_ += n;
      return static_cast<ssize_t>(n);
    }
    ++r.rest_block_;
    r.rest_at_ = 0;
  }
  if (!r.pipe_.rest_carry_done) {
    if (r.rest_at_ < r.pipe_.carry_size) {
      const std::size_t n = std::min(cap, r.pipe_.carry_size - r.rest_at_);
      std::memcpy(buf, static_cast<const char*>(r.pipe_.carry.data()) + r.rest_at_, n);
      r.rest_at_ += n;
      return static_cast<ssize_t>(n);
    }
    r.pipe_.rest_carry_done = true;
  }
  if (r.pipe_.failed) {
    errno = r.pipe_.error;
    return -1;
  }
  if (r.pipe_.ended) return 0;
  return r.take(buf, cap);
}

}  // namespace gapcover
