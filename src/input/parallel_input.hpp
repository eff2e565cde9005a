// Reading the coordinates of a large input side by side: one thread at a time reads the next
// block of the input and cuts it at its last white space, and every thread parses blocks as
// they come. Blocks keep their values in input order, each block in a place of its own in one
// shared mapping.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string_view>

#include "sys/io.hpp"
#include "sys/memory.hpp"
#include "sys/pool.hpp"

namespace gapcover {

// A block's values: values[first, first + count) of the arena, in input order.
struct parsed_block {
  std::size_t first;
  std::size_t count;
};

// The values that the blocks hold, and where the blocks are.
class parsed_values {
 public:
  // Reserves room for `values` values, address space only: pages are taken as they are
  // written. False when even that cannot be had.
  bool reserve(std::size_t values);
  // Gives back the room past the first `values` values, which no block uses.
  void shrink_to(std::size_t values);

  std::int32_t* data() const { return static_cast<std::int32_t*>(values_.data()); }
  std::size_t value_capacity() const { return value_capacity_; }

  // The list of blocks, which may move as it grows.
  parsed_block* blocks() const { return static_cast<parsed_block*>(blocks_.data()); }
  // Makes room for block k; false when the memory cannot be had.
  bool room_for_block(std::size_t k) {
    return (k + 1) * sizeof(parsed_block) <= blocks_.size() ||
           blocks_.grow(std::max<std::size_t>(2 * blocks_.size(), 4096));
  }

 private:
  mapped_bytes values_;
  mapped_bytes blocks_;
  std::size_t value_capacity_ = 0;
};

// An input that can be read at any offset: [begin, end) of src, end being its size when the
// run began. It may grow or shrink while it is read.
struct file_region {
  positioned_source src;
  std::uint64_t begin;
  std::uint64_t end;
};

// Where the values of the blocks go when no arena keeps them, as one worker reads:
// take(ctx, values, k) is handed each block's values as it is taken in input order (of the
// count's last block, only those up to the count), and returns false when it cannot keep them.
struct value_taker {
  bool (*take)(void* ctx, const std::int32_t* values, std::size_t k);
  void* ctx;
};

// What parallel reading left for the run to finish.
struct parallel_read {
  std::size_t blocks = 0;  // arena blocks in input order, together the values read so far
  std::size_t values = 0;  // values in those blocks: at most the count
  // Where reading stopped, counted from the start of the text given: just after the last value
  // taken when all `count` were taken; else at the first token that is not clean (or at the
  // end of the text taken), from where the one-thread reader must go on, reading rest().
  std::uint64_t stop = 0;
  bool complete = false;       // all `count` values were taken
  std::size_t arena_used = 0;  // arena values in use, past those of the blocks too
  bool out_of_memory = false;  // a thread's buffers could not be had; nothing was read
  // The errno of a failed read of a file by offset, else 0: the run fails, having consumed
  // the text before `stop`.
  int error = 0;
  // The taker could not keep a block's values: the run fails, having consumed the text up to
  // the last value before that block, at `stop`.
  bool keep_failed = false;
};

// Reads blocks side by side; large (it holds the state of every block and worker), so it is
// kept in a mapping.
class parallel_reader {
 public:
  // Reads up to count clean values from the text `first` (bytes already taken from src) and
  // then src, in blocks of block_bytes bytes, into the arena, which must have room for
  // count + slack(threads, block_bytes) values; or, with no arena, hands them to taker, on
  // one worker. Reading stops at the count-th value, a token
  // that is not clean, the end of the input or an error. Once there is more than one block of
  // input it starts `threads` workers in pool, which the run may use afterwards. first must
  // outlive the use of rest(). With `given` workers, it runs on those from the start. With a
  // file, the text is read from it by offset instead, each worker reading the blocks it
  // parses, and first and src are not used.
  parallel_read read(std::string_view first, byte_source src, const file_region* file,
                     std::int64_t count, std::size_t block_bytes, unsigned threads,
                     mapped<worker_pool>& pool, worker_pool* given, parsed_values* arena,
                     const value_taker* taker);

  // The values an arena needs beyond the count: blocks parsed past the count's last value.
  static std::size_t slack(unsigned threads, std::size_t block_bytes) {
    return buffers_for(threads) * (block_bytes / 2 + 2);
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

  // After read() when not complete: the input from `stop` on. It serves the text already
  // taken, then reads src on; when reading src had failed or ended, it fails (with the same
  // errno) or ends again. Valid while this reader lives.
  byte_source rest();

 private:
  static constexpr unsigned kMaxWorkers = 1024;
  // Text buffers: enough that one worker can read while every other one parses.
  static unsigned buffers_for(unsigned threads) { return 2 * threads + 2; }
  // Most blocks one input may have (address space for their state only); a larger input goes
  // on in the one-thread reader.
  static constexpr std::size_t kMaxBlocks = std::size_t{1} << 22;
  // Bytes past a file block's end read to find where its last token ends; a longer token
  // there goes to the one-thread reader.
  static constexpr std::size_t kFileMargin = 4096;
  // Blocks of a file claimed ahead of those taken in order at first (work_on_file).
  static constexpr std::size_t kFirstAhead = 4;
  // Blocks whose state is first made room for; the room doubles as needed.
  static constexpr std::size_t kFirstBlocks = 256;

  struct block_state {
    unsigned buffer;      // its text buffer
    std::uint64_t start;  // offset of its text's first byte
    std::size_t cut;      // its text: [0, cut) of the buffer, ending at white space or the end
    std::size_t first;    // its values in the arena, once parsed
    std::size_t count;
    std::size_t stop;      // offset of its first token that is not clean, or cut
    std::size_t last_end;  // offset just past its last value's token
    bool parsed;
    bool unclean;  // reading must stop at `stop`
    // A file's block: 0, or how reading its text failed (an errno, or kEndedEarly when the
    // file ended before it); reading stops where the text before it ends.
    int read_failure;
    unsigned worker;  // whose scratch its values were parsed into
  };
  // A file's read that found its end before the size the run began with.
  static constexpr int kEndedEarly = -1;

  // One worker's part: reads and parses blocks until reading has stopped and nothing is left.
  void work(unsigned w);
  // The same for a file: claims blocks in turn and reads each by offset.
  void work_on_file(unsigned w);
  // Reads and parses block k of the file into b, with worker w's buffer.
  void scan_file_block(std::size_t k, unsigned w, block_state& b);
  // Parses the text [t, t + size) of block b (padded) into worker w's room; false when there
  // is no room.
  bool parse_text(const char* t, std::size_t size, unsigned w, block_state& b);
  // Reads [at, at + size) of the file into buf; 0, or an errno, or kEndedEarly.
  int read_file(char* buf, std::uint64_t at, std::size_t size) const;
  // Reads the next block into a free buffer; called with the lock held, returns with it held.
  void read_block(std::unique_lock<std::mutex>& lock);
  // Parses block i; likewise.
  void parse(std::size_t i, unsigned w, std::unique_lock<std::mutex>& lock);
  // Stops reading at `stop` (counted from the start of the text), in block `block`, whose text
  // rest() serves from offset `at` on; with the lock held.
  void stop_at(std::uint64_t stop, std::size_t block, std::size_t at);
  // Wakes the workers that what just changed may concern; with the lock held.
  void wake();
  // Takes the parsed blocks in order, while nothing has stopped reading; with the lock held.
  void confirm();
  // Reads from first_ and then src_ into buf, as a source does.
  ssize_t take(char* buf, std::size_t cap);
  char* text(unsigned buffer) const {
    return static_cast<char*>(text_.data()) + std::size_t{buffer} * buffer_bytes_;
  }
  static ssize_t read_rest(void* self, char* buf, std::size_t cap);
  static ssize_t read_rest_of_file(void* self, char* buf, std::size_t cap);

  // What read() was given.
  std::string_view first_;
  byte_source src_{};
  std::int64_t count_ = 0;
  std::size_t block_bytes_ = 0;
  parsed_values* arena_ = nullptr;

  std::mutex mutex_;
  std::condition_variable changed_;
  mapped_bytes text_;  // the text buffers, buffer_bytes_ each
  std::size_t buffer_bytes_ = 0;
  unsigned free_[2 * kMaxWorkers + 2];
  unsigned free_count_ = 0;
  mapped_bytes carry_;  // the bytes after the last block's cut, not yet in a block
  std::size_t carry_size_ = 0;
  mapped_bytes states_;         // block_state for each block read, in order; grows as they come
  std::size_t published_ = 0;   // blocks read
  std::size_t claimed_ = 0;     // blocks handed to a worker to parse
  std::size_t confirmed_ = 0;   // blocks taken in order
  std::size_t in_flight_ = 0;   // blocks being parsed, and reads under way
  std::uint64_t text_end_ = 0;  // where the carry starts
  bool reading_ = false;
  bool no_more_ = false;  // the end of the input, an error, or a token longer than a block
  bool failed_ = false;
  int error_ = 0;
  bool ended_ = false;
  bool stopped_ = false;
  std::size_t stop_block_ = 0;  // the block reading stopped in, or published_ at the end
  parallel_read result_;
  std::atomic<std::size_t> arena_used_{0};
  mapped_bytes scratch_[kMaxWorkers];  // each worker's parsed values before they are placed
  // Reading a file: its region, its blocks, the next one to claim, and where the count's last
  // value's block lies when its end must be found again afterwards.
  file_region file_{{}, 0, 0};
  bool by_offset_ = false;
  std::uint64_t text_done_ = 0;  // a file's text of the blocks taken in order ends here
  const value_taker* taker_ = nullptr;
  std::atomic<std::uint64_t>* counted_ = nullptr;
  std::uint64_t last_value_end_ = 0;  // just past the last value of the blocks taken
  std::size_t file_blocks_ = 0;
  unsigned threads_ = 1;
  std::size_t recheck_block_ = std::numeric_limits<std::size_t>::max();
  std::size_t recheck_taken_ = 0;
  std::uint64_t rest_offset_ = 0;
  // A complete read of text in turn: the block of the count's last value, and the offset in
  // its text just past that value's token.
  std::size_t complete_block_ = 0;
  std::size_t complete_at_ = 0;
  // rest(): what is left to serve of the text taken, block by block, then the carry.
  std::size_t rest_block_ = 0;
  std::size_t rest_at_ = 0;
  bool rest_carry_done_ = false;
};

}  // namespace gapcover
