// Reading the coordinates side by side, in three roles: two producers of blocks, the pipe's
// (one worker at a time reads the next block and cuts it at its last white space) and the
// file's (each worker reads the blocks it claims by offset); every worker parses blocks as
// they come, each into a scratch of its own; and the order keeper takes the parsed blocks in
// input order, stops at the count, the first token that is not clean or a failure, and has
// the worker that parsed each block put its values into that worker's sink. One worker runs
// the same roles alone.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>

#include "input/worker_turns.hpp"
#include "sys/io.hpp"
#include "sys/memory.hpp"
#include "sys/pool.hpp"

namespace gapcover {

// An input that can be read at any offset: [begin, end) of src, end being its size when the
// run began. It may grow or shrink while it is read.
struct file_region {
  positioned_source src;
  std::uint64_t begin;
  std::uint64_t end;
};

// What parallel reading left for the run to finish.
struct parallel_read {
  std::size_t values = 0;  // values taken in input order: at most the count
  // Where reading stopped, counted from the start of the text given: just after the last value
  // taken when all `count` were taken; else at the first token that is not clean (or at the
  // end of the text taken), from where the exact reader must go on, reading rest().
  std::uint64_t stop = 0;
  bool complete = false;       // all `count` values were taken
  bool out_of_memory = false;  // a thread's buffers could not be had; nothing was read
  // The errno of a failed read of a file by offset, else 0: the run fails, having consumed
  // the text before `stop`.
  int error = 0;
  // A sink could not keep a block's values (or the first values' sink failed): the run fails,
  // having consumed the text up to the last value before that block, at `stop`; `values` are those
  // before it.
  bool keep_failed = false;
};

// Reads blocks side by side; large (it holds the state of every block and worker), so it is
// kept in a mapping.
class parallel_reader {
 public:
  parallel_reader() = default;
  parallel_reader(const parallel_reader&) = delete;
  parallel_reader& operator=(const parallel_reader&) = delete;

  // Reads up to count clean values from the text `first` (bytes already taken from src) and
  // then src, in blocks of block_bytes bytes, on `threads` workers, putting the values worker
  // w parsed into sinks[w] once their block is taken in input order (of the count's last block
  // only those up to the count), after putting the first block's that has any into
  // `first_seen` (when not null), which lays out where they go. Reading stops at the count-th
  // value, a token that is not clean, the end of the input or an error. With `start`, once there
  // is more than one block of input it starts `threads` workers in pool, which the run may use
  // afterwards; with `given` workers, it runs on those from the start; with neither, on the
  // caller alone. first must outlive the use of rest(). With a
  // file, the text is read from it by offset instead, each worker reading the blocks it parses, and
  // first and src are not used.
  parallel_read read(std::string_view first, byte_source src, const file_region* file,
                     std::int64_t count, std::size_t block_bytes, unsigned threads,
                     mapped<worker_pool>& pool, worker_pool* given, bool start,
                     const value_sink* sinks, const value_sink* first_seen);

  // Address space each worker takes for its parsed values, at most: the scratches of the
  // blocks it holds until they are taken in order.
  static std::size_t scratch_bytes(std::size_t block_bytes) {
    return kScratches * scratch_stride(buffer_bytes_for(block_bytes, false));
  }

  // Before read(): adds the values it takes in order to *counted as it goes, for a status
  // line; null for none.
  void count_values_into(std::atomic<std::uint64_t>* counted) { counted_ = counted; }

  // After a complete read() of text given in turn (no file): copies to out (when not null)
  // the text taken past `stop`, which a read of what follows must be given first: the rest
  // of the block of the count's last value, the blocks read after it, the carry and what is
  // left of `first`. Returns its size. Valid while this reader lives.
  std::size_t copy_leftover(char* out) const;
  // And how the source stood after it: 0 when more may follow, -1 when it had ended, else
  // the errno it failed with.
  int source_state() const;

  // Once reading is over (rest() too): its text buffers, pages in memory already, for the run
  // to overwrite; the reader has none afterwards.
  mapped_bytes release_text() { return std::move(text_); }

  // Once a read is over, and copy_leftover() done: makes `input` a new reader for the next
  // round, in the same memory, which takes this one's text buffers, scratches, block states,
  // carry and wake-ups, pages in memory already, and overwrites them: no mapping is given
  // back while the workers run. False when the new reader's memory cannot be had.
  static bool renew(mapped<parallel_reader>& input);

  // After read() when not complete: the input from `stop` on. It serves the text already
  // taken, then reads src on; when reading src had failed or ended, it fails (with the same
  // errno) or ends again. Valid while this reader lives.
  byte_source rest();

 private:
  // Blocks a worker may hold parsed until they are taken in order: it claims another only with
  // one of them free. One is taken while the blocks before it are still parsed by others, the
  // next parsed meanwhile; a third keeps a worker busy when one of those others is slow.
  static constexpr unsigned kScratches = 3;
  static constexpr unsigned kNoScratch = ~0u;
  static constexpr unsigned kNoWorker = ~0u;
  // Text buffers: enough that one worker can read while every other one parses.
  static unsigned buffers_for(unsigned threads) { return 2 * threads + 2; }
  // Most blocks one input may have (address space for their state only); a larger input goes
  // on in the exact reader.
  static constexpr std::size_t kMaxBlocks = std::size_t{1} << 22;
  // Bytes past a file block's end read to find where its last token ends; a longer token
  // there goes to the exact reader.
  static constexpr std::size_t kFileMargin = 4096;
  // Blocks whose state is first made room for; the room doubles as needed.
  static constexpr std::size_t kFirstBlocks = 256;

  struct block_state {
    unsigned buffer;       // its text buffer
    std::uint64_t start;   // offset of its text's first byte
    std::size_t cut;       // its text: [0, cut) of the buffer, ending at white space or the end
    std::size_t count;     // its values, once parsed
    std::size_t stop;      // offset of its first token that is not clean, or cut
    std::size_t last_end;  // offset just past its last value's token
    bool parsed;
    bool unclean;  // reading must stop at `stop`
    // A file's block: 0, or how reading its text failed (an errno, or kEndedEarly when the
    // file ended before it); reading stops where the text before it ends.
    int read_failure;
    unsigned worker;   // whose scratch its values were parsed into
    unsigned scratch;  // which of that worker's scratches, or kNoScratch
    // Taken in order: `take` of its values go to the worker's sink; before it, `before`
    // values were taken, the last of them ending at `prior_end` of the text.
    bool settled;
    std::size_t take;
    std::size_t before;
    std::uint64_t prior_end;
  };
  // How long a read waits for a paused producer before it looks whether reading has stopped,
  // and how long a producer is silent, after whole tokens, before its text is taken.
  static constexpr int kPauseCheckMs = 10;
  static constexpr int kPauseMs = 5;
  // A file's read that found its end before the size the run began with.
  static constexpr int kEndedEarly = -1;

  // A text buffer's bytes: a block and the padding the parser reads, and before it the carry
  // of at most a block (read in turn), or the byte before it and the margin after it (a file).
  static std::size_t buffer_bytes_for(std::size_t block_bytes, bool file);
  // A scratch's bytes: room for the values of any text a buffer of buffer_bytes holds, a
  // number and a space at least each.
  static std::size_t scratch_stride(std::size_t buffer_bytes) {
    return page_rounded((buffer_bytes / 2 + 1) * sizeof(std::int32_t));
  }

  // The pipe's producer (input/pipe_blocks.cpp). One worker's loop: reads and parses blocks
  // until reading has stopped and nothing is left.
  void work(unsigned w);
  // Reads the next block into a free buffer; called with the lock held, returns with it held.
  void read_block(std::unique_lock<std::mutex>& lock);
  // Reads from pipe_.first and then pipe_.src into buf, as a source does.
  ssize_t take(char* buf, std::size_t cap);
  static ssize_t read_rest(void* self, char* buf, std::size_t cap);

  // The file's producer (input/file_blocks.cpp). One worker's loop: claims blocks in turn and
  // reads each by offset.
  void work_on_file(unsigned w);
  // Reads and parses block k of the file into b, with worker w's buffer and scratch `scratch`.
  void scan_file_block(std::size_t k, unsigned w, unsigned scratch, block_state& b);
  // Reads [at, at + size) of the file into buf; 0, or an errno, or kEndedEarly.
  int read_file(char* buf, std::uint64_t at, std::size_t size) const;
  // Blocks of a file that may be claimed past the last taken in order, `confirmed` of them.
  std::size_t claim_window(std::size_t confirmed) const;
  static ssize_t read_rest_of_file(void* self, char* buf, std::size_t cap);

  // The order keeper and the workers' scratches (input/parallel_input.cpp), every one with
  // the lock held. Parses the text [t, t + size) of block b (padded) into scratch `scratch` of
  // worker w (without the lock).
  void parse_text(const char* t, std::size_t size, unsigned w, unsigned scratch, block_state& b);
  // Parses block i into worker w's scratch `scratch`; called with the lock held, returns with it
  // held.
  void parse(std::size_t i, unsigned w, unsigned scratch, std::unique_lock<std::mutex>& lock);
  // Worker w's free scratch, or kNoScratch.
  unsigned free_scratch(unsigned w) const;
  // Hands the values of worker w's blocks taken in order to its sink, and frees the scratches
  // of those that never will be; lets the lock go meanwhile. False when it had none to do.
  bool keep_settled(unsigned w, std::unique_lock<std::mutex>& lock);
  // Takes the parsed blocks in order, while nothing has stopped reading. Wakes the worker
  // that holds each block taken, which hands its values on and has a scratch free again, or
  // another one when that one is busy; all when reading stopped.
  void confirm();
  // Stops reading at `stop` (counted from the start of the text), in block `block`, whose text
  // rest() serves from offset `at` on.
  void stop_at(std::uint64_t stop, std::size_t block, std::size_t at);
  // The worker whose scratch holds block k, or kNoWorker.
  unsigned holder_of(std::size_t k) const;
  // Wakes a sleeping worker that has a free scratch, so that it can parse or claim a block,
  // and returns it, or kNoWorker when none sleeps so.
  unsigned wake_one();
  // Wakes every sleeping worker.
  void wake_all();
  // Wakes the workers that what just changed may concern: one, or all once reading has
  // stopped.
  void wake();
  // Worker w's scratch number `scratch`.
  std::int32_t* scratch_at(unsigned w, unsigned scratch) const {
    return reinterpret_cast<std::int32_t*>(static_cast<char*>(scratches_.data()) +
                                           (std::size_t{w} * kScratches + scratch) *
                                               scratch_bytes_);
  }
  char* text(unsigned buffer) const {
    return static_cast<char*>(text_.data()) + std::size_t{buffer} * buffer_bytes_;
  }

  // What read() was given.
  std::int64_t count_ = 0;
  std::size_t block_bytes_ = 0;
  unsigned threads_ = 1;
  const value_sink* sinks_ = nullptr;
  const value_sink* first_seen_ = nullptr;  // until the first values are put there
  std::atomic<std::uint64_t>* counted_ = nullptr;
  bool by_offset_ = false;  // a file read by offset, by file_'s code; else a pipe's, by pipe_'s

  // Every field below is read and written with mutex_ held, but where a comment says not.
  std::mutex mutex_;
  worker_turns turns_;

  // The text buffers, buffer_bytes_ each: a pipe's, handed out by pipe_.free; a file's, one
  // a worker.
  mapped_bytes text_;
  std::size_t buffer_bytes_ = 0;

  // The pipe's producer: whichever worker is free reads the next block in turn.
  struct pipe_part {
    std::string_view first;  // text taken before the reader, served before src
    byte_source src{};
    mapped_bytes carry;  // the bytes after the last block's cut, not yet in a block
    std::size_t carry_size = 0;
    unsigned free[2 * max_workers + 2];  // text buffers free to read into
    unsigned free_count = 0;
    bool reading = false;  // a worker reads a block, without the lock
    bool ended = false;    // src ended
    bool failed = false;   // src failed, with errno `error`
    int error = 0;
    bool rest_carry_done = false;  // rest() has served the carry
  } pipe_;

  // The file's producer: each worker claims blocks and reads them by offset; where the count's
  // last value's block lies when its end must be found again afterwards.
  struct file_part {
    file_region region{{}, 0, 0};
    std::size_t blocks = 0;
    std::uint64_t text_done = 0;  // the text of the blocks taken in order ends here
    std::size_t recheck_block = std::numeric_limits<std::size_t>::max();
    std::size_t recheck_taken = 0;
    std::uint64_t rest_offset = 0;  // where rest() reads on
  } file_;

  // The order keeper: the blocks as they are read, parsed and taken in input order, and where
  // reading stopped.
  mapped_bytes states_;         // block_state for each block read, in order; grows as they come
  std::size_t published_ = 0;   // blocks read
  std::size_t claimed_ = 0;     // blocks handed to a worker to parse
  std::size_t confirmed_ = 0;   // blocks taken in order
  std::size_t in_flight_ = 0;   // blocks being parsed, and reads under way
  std::uint64_t text_end_ = 0;  // where the carry starts
  bool no_more_ = false;        // the end of the input, an error, or a token longer than a block
  bool stopped_ = false;
  // stopped_, for a read that waits for a paused producer without the lock.
  std::atomic<bool> stop_seen_{false};
  std::size_t stop_block_ = 0;        // the block reading stopped in, or published_ at the end
  std::uint64_t last_value_end_ = 0;  // just past the last value of the blocks taken
  parallel_read result_;
  // A complete read of text in turn: the block of the count's last value, and the offset in
  // its text just past that value's token.
  std::size_t complete_block_ = 0;
  std::size_t complete_at_ = 0;
  // rest(): what is left to serve of the text taken, block by block, then the carry.
  std::size_t rest_block_ = 0;
  std::size_t rest_at_ = 0;

  // The workers' scratches: each worker's parsed values until they are taken, kScratches
  // scratches of scratch_bytes_ each, worker after worker, and the block that each scratch
  // holds (or none).
  mapped_bytes scratches_;
  std::size_t scratch_bytes_ = 0;
  std::size_t holds_[max_workers * kScratches];
  static constexpr std::size_t kNoBlock = std::numeric_limits<std::size_t>::max();
};

}  // namespace gapcover
