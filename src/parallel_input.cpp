#include "parallel_input.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "block_parser.hpp"
#include "reader.hpp"

namespace gapcover {

namespace {

// Maps bytes of address space that is taken only as it is written.
bool reserve_lazily(mapped_bytes& m, std::size_t bytes) {
  return m.allocate(bytes, true);
}

}  // namespace

bool value_arena::reserve(std::size_t values) {
  if (!reserve_lazily(values_, std::max<std::size_t>(values, 1) * sizeof(std::int32_t))) {
    return false;
  }
  value_capacity_ = values;
  return true;
}

ssize_t parallel_reader::take(char* buf, std::size_t cap) {
  if (!first_.empty()) {
    const std::size_t n = std::min(cap, first_.size());
    std::memcpy(buf, first_.data(), n);
    first_.remove_prefix(n);
    return static_cast<ssize_t>(n);
  }
  return src_.read(src_.ctx, buf, cap);
}

parallel_read parallel_reader::read(std::string_view first, byte_source src, std::int64_t count,
                                    std::size_t block_bytes, unsigned threads,
                                    mapped<worker_pool>& pool, worker_pool* given,
                                    value_arena& arena) {
  first_ = first;
  src_ = src;
  count_ = count;
  block_bytes_ = block_bytes;
  arena_ = &arena;
  threads = std::clamp(threads, 1u, kMaxWorkers);
  const unsigned buffers = buffers_for(threads);
  // A buffer holds a carry of at most a block, a block, and the padding the parser reads.
  buffer_bytes_ = page_rounded(2 * block_bytes + block_padding);
  if (!reserve_lazily(text_, buffers * buffer_bytes_) ||
      !reserve_lazily(carry_, block_bytes + block_padding) ||
      !reserve_lazily(states_, kFirstBlocks * sizeof(block_state))) {
    result_.out_of_memory = true;
    return result_;
  }
  for (unsigned b = 0; b < buffers; ++b) free_[free_count_++] = buffers - 1 - b;

  // The first block alone: an input that ends within it starts no thread.
  {
    std::unique_lock<std::mutex> lock(mutex_);
    read_block(lock);
  }
  if (given == nullptr && !no_more_ && threads > 1 && !pool) {
    if (pool.allocate()) pool->start(threads);
  }
  worker_pool* const workers = given != nullptr ? given : pool ? &*pool : nullptr;
  auto job = [this](unsigned w) { work(w); };
  if (workers != nullptr) {
    workers->run(job);
  } else {
    job(0);
  }
  result_.arena_used = std::min(arena_used_.load(), arena.value_capacity());
  return result_;
}

void parallel_reader::work(unsigned w) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Reading comes first: it is the one step that cannot be shared, so it never waits for a
    // parse to end.
    if (!stopped_ && !reading_ && !no_more_ && free_count_ > 0) {
      read_block(lock);
      continue;
    }
    if (claimed_ < published_) {
      parse(claimed_++, w, lock);
      continue;
    }
    if (stopped_ && in_flight_ == 0) break;
    changed_.wait(lock);
  }
  changed_.notify_all();
}

void parallel_reader::read_block(std::unique_lock<std::mutex>& lock) {
  if ((published_ + 1) * sizeof(block_state) > states_.size() &&
      !states_.grow(2 * states_.size())) {
    // No room to keep another block: the one-thread reader goes on from here.
    no_more_ = true;
    confirm();
    wake();
    return;
  }
  const unsigned buffer = free_[--free_count_];
  reading_ = true;
  ++in_flight_;
  const std::size_t carried = carry_size_;
  char* const t = text(buffer);
  lock.unlock();

  std::memcpy(t, carry_.data(), carried);
  std::size_t len = carried;
  bool ended = false, failed = false;
  int error = 0;
  for (std::size_t got = 0; got < block_bytes_;) {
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
  // bytes after the last white space are not a whole token yet: the one-thread reader meets
  // the failure right after them, as it would have.
  std::size_t cut = len;
  if (!ended) {
    while (cut > 0 && !reader::white_space(t[cut - 1])) --cut;
  }
  // A block with no white space at all holds part of a token longer than a block; it goes to
  // the one-thread reader whole, with everything after it.
  std::memcpy(carry_.data(), t + cut, len - cut);
  std::memset(t + cut, ' ', block_padding);

  lock.lock();
  carry_size_ = len - cut;
  reading_ = false;
  --in_flight_;
  block_state& b = static_cast<block_state*>(states_.data())[published_];
  b = {buffer, text_end_, cut, 0, 0, cut, 0, false};
  text_end_ += cut;
  ++published_;
  if (ended || failed || cut == 0 || published_ == kMaxBlocks) no_more_ = true;
  if (failed) {
    failed_ = true;
    error_ = error;
  }
  ended_ = ended;
  confirm();
  wake();
}

void parallel_reader::parse(std::size_t i, unsigned w, std::unique_lock<std::mutex>& lock) {
  if (stopped_ && i >= stop_block_) {
    // Past where reading stopped: its text is kept for rest(), its values are not needed.
    return;
  }
  ++in_flight_;
  block_state b = static_cast<block_state*>(states_.data())[i];
  lock.unlock();

  mapped_bytes& scratch = scratch_[w];
  const std::size_t room = (b.cut / 2 + 1) * sizeof(std::int32_t);
  bool ok = scratch.size() >= room || scratch.allocate(std::max(room, scratch.size() * 2), true);
  if (ok) {
    auto* const values = static_cast<std::int32_t*>(scratch.data());
    const block_scan scan = parse_block(text(b.buffer), b.cut, values);
    b.count = scan.values;
    b.stop = scan.stop;
    b.last_end = scan.last_end;
    b.first = arena_used_.fetch_add(b.count, std::memory_order_relaxed);
    if (b.first + b.count <= arena_->value_capacity()) {
      std::memcpy(arena_->data() + b.first, values, b.count * sizeof(std::int32_t));
    } else {
      ok = false;  // cannot happen while the arena has its slack
    }
  }

  lock.lock();
  --in_flight_;
  if (!ok) {
    // No room to parse in: the block stops reading, and the one-thread reader goes on from
    // its start, needing no such room.
    b.count = 0;
    b.stop = 0;
  }
  b.parsed = true;
  static_cast<block_state*>(states_.data())[i] = b;
  confirm();
  wake();
}

void parallel_reader::wake() {
  // One waiting worker can take what changed; at the end all of them must see it.
  if (stopped_) {
    changed_.notify_all();
  } else {
    changed_.notify_one();
  }
}

void parallel_reader::confirm() {
  auto* const states = static_cast<block_state*>(states_.data());
  while (!stopped_ && confirmed_ < published_ && states[confirmed_].parsed) {
    const block_state& b = states[confirmed_];
    const auto wanted = static_cast<std::size_t>(count_) - result_.values;
    const std::size_t taken = std::min(b.count, wanted);
    if (taken > 0 && !arena_->room_for_block(result_.blocks)) {
      // No room to list the block: the one-thread reader goes on from its start.
      result_.stop = b.start;
      stopped_ = true;
      stop_block_ = confirmed_;
      rest_block_ = confirmed_;
      rest_at_ = 0;
      return;
    }
    if (taken > 0) {
      arena_->blocks()[result_.blocks++] = {b.first, taken};
      result_.values += taken;
    }
    if (taken == wanted) {
      // The count's last value is in this block: reading ends just after its token.
      const std::size_t end =
          taken == b.count ? b.last_end : end_of_token(text(b.buffer), b.cut, taken);
      result_.complete = true;
      result_.stop = b.start + end;
      stopped_ = true;
      stop_block_ = confirmed_ + 1;
      return;
    }
    if (b.stop < b.cut) {
      result_.stop = b.start + b.stop;
      stopped_ = true;
      stop_block_ = confirmed_;
      rest_block_ = confirmed_;
      rest_at_ = b.stop;
      return;
    }
    free_[free_count_++] = b.buffer;
    ++confirmed_;
  }
  if (!stopped_ && no_more_ && !reading_ && confirmed_ == published_) {
    // Everything read was clean and short of the count: the one-thread reader goes on at the
    // carry, then the end or the failure of the input.
    result_.stop = text_end_;
    stopped_ = true;
    stop_block_ = published_;
    rest_block_ = published_;
  }
}

byte_source parallel_reader::rest() {
  return {&read_rest, this};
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
  if (!r.rest_carry_done_) {
    if (r.rest_at_ < r.carry_size_) {
      const std::size_t n = std::min(cap, r.carry_size_ - r.rest_at_);
      std::memcpy(buf, static_cast<const char*>(r.carry_.data()) + r.rest_at_, n);
      r.rest_at_ += n;
      return static_cast<ssize_t>(n);
    }
    r.rest_carry_done_ = true;
  }
  if (r.failed_) {
    errno = r.error_;
    return -1;
  }
  if (r.ended_) return 0;
  return r.take(buf, cap);
}

}  // namespace gapcover
