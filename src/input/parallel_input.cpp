#include "input/parallel_input.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "text/block_parser.hpp"
#include "text/reader.hpp"

namespace gapcover {

namespace {

// Keeps m where it holds bytes, else maps bytes of address space that is taken only as it
// is written.
bool reserve_lazily(mapped_bytes& m, std::size_t bytes) {
  return m.size() >= bytes || m.allocate(bytes, true);
}

}  // namespace

namespace {

// The pool of a run's reading, started by its first round that needs it and kept by the
// rounds after: false when it cannot be had.
bool start_once(mapped<worker_pool>& pool, unsigned threads) {
  if (pool) return true;
  if (!pool.allocate()) return false;
  pool->start(threads);
  return true;
}

}  // namespace

bool parallel_reader::renew(mapped<parallel_reader>& input) {
  if (!input) return input.allocate();
  mapped_bytes text = std::move(input->text_), scratches = std::move(input->scratches_),
               states = std::move(input->states_), carry = std::move(input->pipe_.carry);
  worker_turns turns;
  turns.take_from(input->turns_);
  input.renew();
  input->text_ = std::move(text);
  input->scratches_ = std::move(scratches);
  input->states_ = std::move(states);
  input->pipe_.carry = std::move(carry);
  input->turns_.take_from(turns);
  return true;
}

parallel_read parallel_reader::read(std::string_view first, byte_source src,
                                    const file_region* file, std::int64_t count,
                                    std::size_t block_bytes, unsigned threads,
                                    mapped<worker_pool>& pool, worker_pool* given, bool start,
                                    const value_sink* sinks, const value_sink* first_seen) {
  pipe_.first = first;
  pipe_.src = src;
  count_ = count;
  block_bytes_ = block_bytes;
  sinks_ = sinks;
  first_seen_ = first_seen;
  threads = std::clamp(threads, 1u, max_workers);
  threads_ = threads;
  std::fill_n(holds_, threads * kScratches, kNoBlock);
  if (file != nullptr) {
    file_.region = *file;
    by_offset_ = true;
    file_.blocks = (file_.region.end - file_.region.begin + block_bytes - 1) / block_bytes;
  }
  const unsigned buffers = file != nullptr ? threads : buffers_for(threads);
  buffer_bytes_ = buffer_bytes_for(block_bytes, file != nullptr);
  // Every worker's scratches lie in one mapping: a mapping given back while other threads
  // run stops each of them to flush its translations.
  scratch_bytes_ = scratch_stride(buffer_bytes_);
  if (!reserve_lazily(text_, buffers * buffer_bytes_) ||
      !reserve_lazily(scratches_, std::size_t{threads} * kScratches * scratch_bytes_) ||
      !reserve_lazily(pipe_.carry, block_bytes + block_padding) ||
      !reserve_lazily(states_, std::max(file_.blocks, kFirstBlocks) * sizeof(block_state)) ||
      !turns_.make(threads)) {
    result_.out_of_memory = true;
    return result_;
  }
  // Block states taken over from an earlier reader start as fresh ones do.
  std::memset(states_.data(), 0, states_.size());
  // A file's text buffers are written whole by every block read, so huge pages save faults.
  // A pipe's are written about half.
  if (file != nullptr) text_.advise_huge_pages();

  worker_pool* workers = given;
  if (file != nullptr) {
    // Every block is there to be claimed at once.
    published_ = file_.blocks;
    text_end_ = file_.region.end - file_.region.begin;
    no_more_ = true;
    if (file_.blocks == 0) confirm();
    if (start && file_.blocks > 1 && start_once(pool, threads)) {
      workers = &*pool;
    }
    auto task = [this](unsigned w) { work_on_file(w); };
    execute_on_workers(workers, task);
    if (file_.recheck_block != std::numeric_limits<std::size_t>::max() && !result_.keep_failed) {
      // The count's last value was not its block's last: find where its token ends.
      const block_state& b = static_cast<const block_state*>(states_.data())[file_.recheck_block];
      char* const t = text(0);
      result_.error = read_file(t, file_.region.begin + b.start, b.cut);
      if (result_.error == kEndedEarly) result_.error = EIO;  // the file shrank meanwhile
      result_.stop =
          b.start + (result_.error == 0 ? end_of_token(t, b.cut, file_.recheck_taken) : 0);
    }
    file_.rest_offset = file_.region.begin + result_.stop;
  } else {
    for (unsigned b = 0; b < buffers; ++b) pipe_.free[pipe_.free_count++] = buffers - 1 - b;
    // The first block alone: an input that ends within it starts no thread.
    {
      std::unique_lock<std::mutex> lock(mutex_);
      read_block(lock);
    }
    if (start && !no_more_ && start_once(pool, threads)) {
      workers = &*pool;
    }
    auto task = [this](unsigned w) { work(w); };
    execute_on_workers(workers, task);
  }
  return result_;
}

std::size_t parallel_reader::buffer_bytes_for(std::size_t block_bytes, bool file) {
  return file ? page_rounded(block_bytes + 1 + kFileMargin + block_padding)
              : page_rounded(2 * block_bytes + block_padding);
}

unsigned parallel_reader::free_scratch(unsigned w) const {
  for (unsigned s = 0; s < kScratches; ++s) {
    if (holds_[w * kScratches + s] == kNoBlock) return s;
  }
  return kNoScratch;
}

bool parallel_reader::keep_settled(unsigned w, std::unique_lock<std::mutex>& lock) {
  bool did = false;
  for (unsigned s = 0; s < kScratches; ++s) {
    std::size_t& k = holds_[w * kScratches + s];
    if (k == kNoBlock) continue;
    const block_state b = static_cast<const block_state*>(states_.data())[k];
    if (!b.settled) {
      // Not taken yet: it may still be, unless reading has stopped before it.
      if (!stopped_) continue;
    } else if (b.take > 0 && !result_.keep_failed) {
      lock.unlock();
      const bool kept = sinks_[w].put(sinks_[w].ctx, scratch_at(w, s), b.take);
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

void parallel_reader::parse_text(const char* t, std::size_t size, unsigned w, unsigned scratch,
                                 block_state& b) {
  b.worker = w;
  b.scratch = scratch;
  std::int32_t* const values = scratch_at(w, scratch);
  const block_scan scan = parse_block(t, size, values);
  b.count = scan.values;
  b.stop = scan.stop;
  b.last_end = scan.last_end;
  b.unclean = scan.stop < size;
}

void parallel_reader::parse(std::size_t i, unsigned w, unsigned scratch,
                            std::unique_lock<std::mutex>& lock) {
  if ((stopped_ && i >= stop_block_) || static_cast<block_state*>(states_.data())[i].parsed) {
    // Past where reading stopped, or a long token's: its text is kept for rest(), its values
    // are not needed.
    return;
  }
  ++in_flight_;
  holds_[w * kScratches + scratch] = i;
  block_state b = static_cast<block_state*>(states_.data())[i];
  lock.unlock();

  parse_text(text(b.buffer), b.cut, w, scratch, b);

  lock.lock();
  --in_flight_;
  b.parsed = true;
  static_cast<block_state*>(states_.data())[i] = b;
  // A block parsed lets others on through the blocks it lets be taken, whose wakes confirm()
  // gives, and, once reading has stopped, as one less in flight for them to end.
  confirm();
  if (stopped_) wake_all();
}

unsigned parallel_reader::wake_one() {
  for (unsigned w = 0; w < threads_; ++w) {
    if (turns_.asleep(w) && free_scratch(w) != kNoScratch) {
      turns_.wake(w);
      return w;
    }
  }
  return kNoWorker;
}

void parallel_reader::wake_all() {
  for (unsigned w = 0; w < threads_; ++w) turns_.wake(w);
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
  const std::size_t* const held = std::find(holds_, holds_ + threads_ * kScratches, k);
  return held == holds_ + threads_ * kScratches
             ? kNoWorker
             : static_cast<unsigned>((held - holds_) / kScratches);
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
      // A file that ended early goes on in the exact reader, which meets its end.
      stop_at(file_.text_done, confirmed_, 0);
      if (b.read_failure != kEndedEarly) result_.error = b.read_failure;
      break;
    }
    const auto wanted = static_cast<std::size_t>(count_) - result_.values;
    const std::size_t taken = std::min(b.count, wanted);
    const auto* const values = b.scratch == kNoScratch ? nullptr : scratch_at(b.worker, b.scratch);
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
          file_.recheck_block = confirmed_;
          file_.recheck_taken = taken;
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
    if (!by_offset_) pipe_.free[pipe_.free_count++] = b.buffer;
    file_.text_done = std::max<std::uint64_t>(file_.text_done, b.start + b.cut);
    if (b.count > 0) last_value_end_ = b.start + b.last_end;
    ++confirmed_;
  }
  if (!stopped_ && no_more_ && !pipe_.reading && confirmed_ == published_) {
    // Everything read was clean and short of the count: the exact reader goes on at the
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
    if (holder == kNoWorker || !turns_.wake(holder)) ++others;
  }
  for (; others > 0 && wake_one() != kNoWorker; --others) {
  }
}

byte_source parallel_reader::rest() {
  return {by_offset_ ? &read_rest_of_file : &read_rest, this};
}

}  // namespace gapcover
