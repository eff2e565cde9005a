#include "input/parallel_input.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "text/block_parser.hpp"
#include "text/reader.hpp"

namespace gapcover {

namespace {

// Maps bytes of address space that is taken only as it is written.
bool reserve_lazily(mapped_bytes& m, std::size_t bytes) {
  return m.allocate(bytes, true);
}

}  // namespace

ssize_t parallel_reader::take(char* buf, std::size_t cap) {
  if (!first_.empty()) {
    const std::size_t n = std::min(cap, first_.size());
    std::memcpy(buf, first_.data(), n);
    first_.remove_prefix(n);
    return static_cast<ssize_t>(n);
  }
  return src_.read(src_.ctx, buf, cap);
}

parallel_read parallel_reader::read(std::string_view first, byte_source src,
                                    const file_region* file, std::int64_t count,
                                    std::size_t block_bytes, unsigned threads,
                                    mapped<worker_pool>& pool, worker_pool* given,
                                    const value_sink* sinks, const value_sink* first_seen) {
  first_ = first;
  src_ = src;
  count_ = count;
  block_bytes_ = block_bytes;
  sinks_ = sinks;
  first_seen_ = first_seen;
  threads = std::clamp(threads, 1u, max_workers);
  threads_ = threads;
  std::fill_n(holds_, threads * kSlots, kNoBlock);
  if (file != nullptr) {
    file_ = *file;
    by_offset_ = true;
    file_blocks_ = (file_.end - file_.begin + block_bytes - 1) / block_bytes;
  }
  const unsigned buffers = file != nullptr ? threads : buffers_for(threads);
  buffer_bytes_ = buffer_bytes_for(block_bytes, file != nullptr);
  // Every worker's scratches lie in one mapping: a mapping given back while other threads
  // run stops each of them to flush its translations.
  scratch_bytes_ = scratch_stride(buffer_bytes_);
  if (!reserve_lazily(text_, buffers * buffer_bytes_) ||
      !reserve_lazily(scratches_, std::size_t{threads} * kSlots * scratch_bytes_) ||
      !reserve_lazily(carry_, block_bytes + block_padding) ||
      !reserve_lazily(states_, std::max(file_blocks_, kFirstBlocks) * sizeof(block_state)) ||
      (turn_count_ == 0 && !turns_.allocate(threads * sizeof(std::condition_variable)))) {
    result_.out_of_memory = true;
    return result_;
  }
  if (turn_count_ == 0) {
    std::uninitialized_default_construct_n(static_cast<std::condition_variable*>(turns_.data()),
                                           threads);
    turn_count_ = threads;
  }
  // A file's text buffers are written whole by every block read, so huge pages save faults.
  // A pipe's are written about half.
  if (file != nullptr) text_.advise_huge_pages();

  worker_pool* workers = given;
  if (file != nullptr) {
    // Every block is there to be claimed at once.
    published_ = file_blocks_;
    text_end_ = file_.end - file_.begin;
    no_more_ = true;
    if (file_blocks_ == 0) confirm();
    if (given == nullptr && threads > 1 && file_blocks_ > 1 && pool.allocate()) {
      pool->start(threads);
      workers = &*pool;
    }
    auto job = [this](unsigned w) { work_on_file(w); };
    execute_on_workers(workers, job);
    if (recheck_block_ != std::numeric_limits<std::size_t>::max() && !result_.keep_failed) {
      // The count's last value was not its block's last: find where its token ends.
      const block_state& b = static_cast<const block_state*>(states_.data())[recheck_block_];
      char* const t = text(0);
      result_.error = read_file(t, file_.begin + b.start, b.cut);
      if (result_.error == kEndedEarly) result_.error = EIO;  // the file shrank meanwhile
      result_.stop = b.start + (result_.error == 0 ? end_of_token(t, b.cut, recheck_taken_) : 0);
    }
    rest_offset_ = file_.begin + result_.stop;
  } else {
    for (unsigned b = 0; b < buffers; ++b) free_[free_count_++] = buffers - 1 - b;
    // The first block alone: an input that ends within it starts no thread.
    {
      std::unique_lock<std::mutex> lock(mutex_);
      read_block(lock);
    }
    if (given == nullptr && !no_more_ && threads > 1 && pool.allocate()) {
      pool->start(threads);
      workers = &*pool;
    }
    auto job = [this](unsigned w) { work(w); };
    execute_on_workers(workers, job);
  }
  return result_;
}

std::size_t parallel_reader::buffer_bytes_for(std::size_t block_bytes, bool file) {
  return file ? page_rounded(block_bytes + 1 + kFileMargin + block_padding)
              : page_rounded(2 * block_bytes + block_padding);
}

int parallel_reader::read_file(char* buf, std::uint64_t at, std::size_t size) const {
  int error = 0;
  if (read_all_at(file_.src, buf, size, at, &error) == size) return 0;
  return error != 0 ? error : kEndedEarly;
}

void parallel_reader::work_on_file(unsigned w) {
  // Blocks are claimed no further ahead of the ones taken in order than the text buffers of
  // reading in turn would allow, which bounds the values parsed past the count's last.
  // At first they are claimed no further ahead than a block for each worker, twice the blocks
  // taken so far after that: a run whose reading stops in its first blocks (a malformed token
  // there) has parsed a block a worker it did not need, and every worker is busy from the
  // start.
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (keep_settled(w, lock)) continue;
    const unsigned slot = free_slot(w);
    if (stopped_ || claimed_ >= file_blocks_) {
      // Nothing more to claim: done once the blocks held are taken or never will be.
      if (slot != kNoSlot &&
          std::count(holds_ + w * kSlots, holds_ + (w + 1) * kSlots, kNoBlock) == kSlots) {
        break;
      }
      sleep(w, lock);
      continue;
    }
    if (slot == kNoSlot || claimed_ >= confirmed_ + claim_window(confirmed_)) {
      sleep(w, lock);
      continue;
    }
    const std::size_t k = claimed_++;
    holds_[w * kSlots + slot] = k;
    lock.unlock();
    block_state b{};
    b.slot = kNoSlot;
    scan_file_block(k, w, slot, b);
    lock.lock();
    b.parsed = true;
    static_cast<block_state*>(states_.data())[k] = b;
    // A block parsed lets others on only through the blocks it lets be taken, whose wakes
    // confirm() gives.
    confirm();
  }
  wake_all();
}

std::size_t parallel_reader::claim_window(std::size_t confirmed) const {
  return std::min<std::size_t>(buffers_for(threads_),
                               std::max<std::size_t>(threads_, 2 * confirmed));
}

unsigned parallel_reader::free_slot(unsigned w) const {
  for (unsigned s = 0; s < kSlots; ++s) {
    if (holds_[w * kSlots + s] == kNoBlock) return s;
  }
  return kNoSlot;
}

bool parallel_reader::keep_settled(unsigned w, std::unique_lock<std::mutex>& lock) {
  bool did = false;
  for (unsigned s = 0; s < kSlots; ++s) {
    std::size_t& k = holds_[w * kSlots + s];
    if (k == kNoBlock) continue;
    const block_state b = static_cast<const block_state*>(states_.data())[k];
    if (!b.settled) {
      // Not taken yet: it may still be, unless reading has stopped before it.
      if (!stopped_) continue;
    } else if (b.take > 0 && !result_.keep_failed) {
      lock.unlock();
      const bool kept = sinks_[w].put(sinks_[w].ctx, scratch(w, s), b.take);
      lock.lock();
      if (!kept) {
        // Reading stops, and the run fails, at the first block whose values were not kept.
        if (!result_.keep_failed || b.before < result_.values) {
          result_.values = b.before;
          result_.stop = b.prior_end;
        }
        result_.keep_failed = true;
        stopped_ = true;
        stop_seen_.store(true, std::memory_order_release);
        wake_all();
      }
    }
    k = kNoBlock;
    did = true;
  }
  return did;
}

void parallel_reader::scan_file_block(std::size_t k, unsigned w, unsigned slot, block_state& b) {
  const std::uint64_t s = file_.begin + std::uint64_t{k} * block_bytes_;
  const std::uint64_t e = std::min<std::uint64_t>(file_.end, s + block_bytes_);
  // The byte before the block tells whether a token starts at its first byte; the margin after
  // it holds the end of the token that its last byte may be part of.
  const std::uint64_t from = k == 0 ? s : s - 1;
  const std::uint64_t to = std::min<std::uint64_t>(file_.end, e + kFileMargin);
  char* const t = text(w);
  const auto at = [&](std::uint64_t pos) { return t[pos - from]; };
  const auto token_starts = [&](std::uint64_t pos) {
    return pos == file_.begin || reader::white_space(at(pos - 1));
  };
  b.start = e - file_.begin;
  b.cut = 0;
  b.stop = 0;
  b.read_failure = read_file(t, from, static_cast<std::size_t>(to - from));
  if (b.read_failure != 0) {
    b.unclean = true;
    return;
  }
  // The block's text: from the first token that starts in it to the first that starts after
  // it. A block inside one token has none.
  std::uint64_t c = s;
  while (c < e && !token_starts(c)) ++c;
  if (c == e) return;
  std::uint64_t end = e;
  bool long_token = false;
  if (e < file_.end) {
    while (end < to && !token_starts(end)) ++end;
    if (end == to && to < file_.end) {
      // The token across the block's end is longer than the margin: the text ends where it
      // starts, and reading stops there.
      end = e;
      while (end > c && !token_starts(end)) --end;
      long_token = true;
    }
  }
  if (end == file_.end && !reader::white_space(at(end - 1))) {
    // The last token touches the end the file had when the run began: the file may have
    // grown since, so the one-thread reader takes it from its start, reading on to the end.
    end = end - 1;
    while (end > c && !token_starts(end)) --end;
    long_token = true;
  }
  b.start = c - file_.begin;
  b.cut = static_cast<std::size_t>(end - c);
  char* const text_start = t + (c - from);
  std::memset(text_start + b.cut, ' ', block_padding);
  parse_text(text_start, b.cut, w, slot, b);
  if (long_token && !b.unclean) {
    b.stop = b.cut;
    b.unclean = true;
  }
}

void parallel_reader::parse_text(const char* t, std::size_t size, unsigned w, unsigned slot,
                                 block_state& b) {
  b.worker = w;
  b.slot = slot;
  std::int32_t* const values = scratch(w, slot);
  const block_scan scan = parse_block(t, size, values);
  b.count = scan.values;
  b.stop = scan.stop;
  b.last_end = scan.last_end;
  b.unclean = scan.stop < size;
}

void parallel_reader::work(unsigned w) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Reading comes first: it is the one step that cannot be shared, so it never waits for a
    // parse to end; but a read that would wait for a paused producer waits after the blocks
    // read so far are parsed (they may hold the count's last value).
    if (!stopped_ && !reading_ && !no_more_ && free_count_ > 0 &&
        (claimed_ == published_ || !first_.empty() || src_.ready == nullptr ||
         src_.ready(src_.ctx, 0))) {
      read_block(lock);
      continue;
    }
    if (keep_settled(w, lock)) continue;
    const unsigned slot = free_slot(w);
    if (claimed_ < published_ && slot != kNoSlot) {
      parse(claimed_++, w, slot, lock);
      continue;
    }
    // Done once reading has stopped, nothing is in flight and no block is held.
    if (stopped_ && in_flight_ == 0 && slot != kNoSlot &&
        std::count(holds_ + w * kSlots, holds_ + (w + 1) * kSlots, kNoBlock) == kSlots) {
      break;
    }
    sleep(w, lock);
  }
  wake_all();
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
    // A producer that pauses after whole tokens (a line typed, the count's values written
    // and the pipe held open) has its text taken now rather than once the block is full;
    // one that keeps up is not taken for paused: blocks ended wherever a pipe was empty for a
    // moment would be many and small.
    if (len > 0 && first_.empty() && src_.ready != nullptr && reader::white_space(t[len - 1]) &&
        !src_.ready(src_.ctx, kPauseMs)) {
      break;
    }
    if (got == 0 && first_.empty() && src_.ready != nullptr) {
      // Nothing to read yet: the blocks that other workers parse meanwhile may end reading
      // (the count's last value among them), and then this block is not read at all.
      while (!src_.ready(src_.ctx, kPauseCheckMs)) {
        if (stop_seen_.load(std::memory_order_acquire)) {
          lock.lock();
          reading_ = false;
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
  // bytes after the last white space are not a whole token yet: the one-thread reader meets
  // the failure right after them, as it would have. As the carry has no white space, what
  // follows the last white space is at most the bytes just read, and fits the carry.
  std::size_t cut = len;
  if (!ended) {
    while (cut > 0 && !reader::white_space(t[cut - 1])) --cut;
  }
  // Text with no white space at all is part of a token longer than a block: the block keeps
  // it whole, unparsed, and the one-thread reader goes on from its start.
  const bool long_token = cut == 0 && !ended;
  if (long_token) cut = len;
  std::memcpy(carry_.data(), t + cut, len - cut);
  std::memset(t + cut, ' ', block_padding);

  lock.lock();
  carry_size_ = len - cut;
  reading_ = false;
  --in_flight_;
  block_state& b = static_cast<block_state*>(states_.data())[published_];
  b = {buffer, text_end_, cut, 0, long_token ? 0 : cut, 0, long_token, long_token, 0, 0, kNoSlot,
       false,  0,         0,   0};
  text_end_ += cut;
  ++published_;
  if (ended || failed || long_token || published_ == kMaxBlocks) no_more_ = true;
  if (failed) {
    failed_ = true;
    error_ = error;
  }
  ended_ = ended;
  confirm();
  wake();
}

void parallel_reader::parse(std::size_t i, unsigned w, unsigned slot,
                            std::unique_lock<std::mutex>& lock) {
  if ((stopped_ && i >= stop_block_) || static_cast<block_state*>(states_.data())[i].parsed) {
    // Past where reading stopped, or a long token's: its text is kept for rest(), its values
    // are not needed.
    return;
  }
  ++in_flight_;
  holds_[w * kSlots + slot] = i;
  block_state b = static_cast<block_state*>(states_.data())[i];
  lock.unlock();

  parse_text(text(b.buffer), b.cut, w, slot, b);

  lock.lock();
  --in_flight_;
  b.parsed = true;
  static_cast<block_state*>(states_.data())[i] = b;
  // A block parsed lets others on through the blocks it lets be taken, whose wakes confirm()
  // gives, and, once reading has stopped, as one less in flight for them to end.
  confirm();
  if (stopped_) wake_all();
}

void parallel_reader::sleep(unsigned w, std::unique_lock<std::mutex>& lock) {
  asleep_[w] = true;
  turn(w).wait(lock);
  asleep_[w] = false;
}

bool parallel_reader::wake(unsigned w) {
  if (!asleep_[w]) return false;
  // Not asleep any more for the next wake, which goes to another worker.
  asleep_[w] = false;
  turn(w).notify_one();
  return true;
}

unsigned parallel_reader::wake_one() {
  for (unsigned w = 0; w < threads_; ++w) {
    if (asleep_[w] && free_slot(w) != kNoSlot) {
      wake(w);
      return w;
    }
  }
  return kNoWorker;
}

void parallel_reader::wake_all() {
  for (unsigned w = 0; w < threads_; ++w) wake(w);
}

void parallel_reader::wake() {
  // One waiting worker can take what changed; at the end all of them must see it.
  if (stopped_) {
    wake_all();
  } else {
    wake_one();
  }
}

unsigned parallel_reader::holder_of(std::size_t k) const {
  const std::size_t* const held = std::find(holds_, holds_ + threads_ * kSlots, k);
  return held == holds_ + threads_ * kSlots ? kNoWorker
                                            : static_cast<unsigned>((held - holds_) / kSlots);
}

void parallel_reader::stop_at(std::uint64_t stop, std::size_t block, std::size_t at) {
  result_.stop = stop;
  stopped_ = true;
  stop_seen_.store(true, std::memory_order_release);
  stop_block_ = block;
  rest_block_ = block;
  rest_at_ = at;
}

void parallel_reader::confirm() {
  auto* const states = static_cast<block_state*>(states_.data());
  const std::size_t from = confirmed_;
  const bool was_stopped = stopped_;
  while (!stopped_ && confirmed_ < published_ && states[confirmed_].parsed) {
    block_state& b = states[confirmed_];
    if (b.read_failure != 0) {
      // The blocks before took the token across this one's start: reading stops after them.
      // A file that ended early goes on in the one-thread reader, which meets its end.
      stop_at(text_done_, confirmed_, 0);
      if (b.read_failure != kEndedEarly) result_.error = b.read_failure;
      break;
    }
    const auto wanted = static_cast<std::size_t>(count_) - result_.values;
    const std::size_t taken = std::min(b.count, wanted);
    const auto* const values = b.slot == kNoSlot ? nullptr : scratch(b.worker, b.slot);
    if (taken > 0 && first_seen_ != nullptr) {
      // The first values tell the stores how to lay out what comes.
      const value_sink* const seen = first_seen_;
      first_seen_ = nullptr;
      if (!seen->put(seen->ctx, values, taken)) {
        result_.keep_failed = true;
        stop_at(last_value_end_, confirmed_, 0);
        break;
      }
    }
    // The worker that parsed it hands its values on.
    b.settled = true;
    b.take = taken;
    b.before = result_.values;
    b.prior_end = last_value_end_;
    result_.values += taken;
    if (counted_ != nullptr && taken > 0) counted_->fetch_add(taken, std::memory_order_relaxed);
    if (taken == wanted) {
      // The count's last value is in this block: reading ends just after its token. A file's
      // block has lent its buffer on, and is read again once the workers are done.
      std::size_t end = b.last_end;
      if (taken < b.count) {
        if (by_offset_) {
          recheck_block_ = confirmed_;
          recheck_taken_ = taken;
        } else {
          end = end_of_token(text(b.buffer), b.cut, taken);
        }
      }
      result_.complete = true;
      complete_block_ = confirmed_;
      complete_at_ = end;
      stop_at(b.start + end, confirmed_ + 1, 0);
      break;
    }
    if (b.unclean) {
      stop_at(b.start + b.stop, confirmed_, b.stop);
      break;
    }
    if (!by_offset_) free_[free_count_++] = b.buffer;
    text_done_ = std::max<std::uint64_t>(text_done_, b.start + b.cut);
    if (b.count > 0) last_value_end_ = b.start + b.last_end;
    ++confirmed_;
  }
  if (!stopped_ && no_more_ && !reading_ && confirmed_ == published_) {
    // Everything read was clean and short of the count: the one-thread reader goes on at the
    // carry, then the end or the failure of the input.
    stop_at(text_end_, published_, 0);
  }
  // Reading stopped: every worker hands its values on or lets them go, and ends.
  if (stopped_ != was_stopped) {
    wake_all();
    return;
  }
  // Blocks taken: the worker that holds each hands its values on, and has a scratch free to
  // parse another; while it is busy, another worker parses or claims one in its place. A
  // file's window of blocks to claim may widen by more than the blocks taken.
  std::size_t others = by_offset_ ? claim_window(confirmed_) - claim_window(from) : 0;
  for (std::size_t k = from; k < confirmed_; ++k) {
    const unsigned holder = holder_of(k);
    if (holder == kNoWorker || !wake(holder)) ++others;
  }
  for (; others > 0 && wake_one() != kNoWorker; --others) {
  }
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
  put(static_cast<const char*>(carry_.data()), carry_size_);
  put(first_.data(), first_.size());
  return n;
}

int parallel_reader::source_state() const {
  return failed_ ? error_ : ended_ ? -1 : 0;
}

byte_source parallel_reader::rest() {
  return {by_offset_ ? &read_rest_of_file : &read_rest, this};
}

ssize_t parallel_reader::read_rest_of_file(void* self, char* buf, std::size_t cap) {
  auto& r = *static_cast<parallel_reader*>(self);
  for (;;) {
    const ssize_t got = r.file_.src.read_at(r.file_.src.ctx, buf, cap, r.rest_offset_);
    if (got > 0) r.rest_offset_ += static_cast<std::uint64_t>(got);
    if (got >= 0 || errno != EINTR) return got;
  }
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
