// The file's producer of blocks: each worker claims the next block and reads it by offset,
// with the byte before it and a margin after it to find where its tokens start and end.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "input/parallel_input.hpp"
#include "text/block_parser.hpp"
#include "text/reader.hpp"

namespace gapcover {

int parallel_reader::read_file(char* buf, std::uint64_t at, std::size_t size) const {
  int error = 0;
  if (read_all_at(file_.region.src, buf, size, at, &error) == size) return 0;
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
    const unsigned scratch = free_scratch(w);
    if (stopped_ || claimed_ >= file_.blocks) {
      // Nothing more to claim: done once the blocks held are taken or never will be.
      if (scratch != kNoScratch &&
          std::count(holds_ + w * kScratches, holds_ + (w + 1) * kScratches, kNoBlock) ==
              kScratches) {
        break;
      }
      turns_.sleep(w, lock);
      continue;
    }
    if (scratch == kNoScratch || claimed_ >= confirmed_ + claim_window(confirmed_)) {
      turns_.sleep(w, lock);
      continue;
    }
    const std::size_t k = claimed_++;
    holds_[w * kScratches + scratch] = k;
    lock.unlock();
    block_state b{};
    b.scratch = kNoScratch;
    scan_file_block(k, w, scratch, b);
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

void parallel_reader::scan_file_block(std::size_t k, unsigned w, unsigned scratch, block_state& b) {
  const std::uint64_t s = file_.region.begin + std::uint64_t{k} * block_bytes_;
  const std::uint64_t e = std::min<std::uint64_t>(file_.region.end, s + block_bytes_);
  // The byte before the block tells whether a token starts at its first byte; the margin after
  // it holds the end of the token that its last byte may belong to.
  const std::uint64_t from = k == 0 ? s : s - 1;
  const std::uint64_t to = std::min<std::uint64_t>(file_.region.end, e + kFileMargin);
  char* const t = text(w);
  const auto at = [&](std::uint64_t pos) { return t[pos - from]; };
  const auto token_starts = [&](std::uint64_t pos) {
    return pos == file_.region.begin || reader::white_space(at(pos - 1));
  };
  b.start = e - file_.region.begin;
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
  if (e < file_.region.end) {
    while (end < to && !token_starts(end)) ++end;
    if (end == to && to < file_.region.end) {
      // The token across the block's end is longer than the margin: the text ends where it
      // starts, and reading stops there.
      end = e;
      while (end > c && !token_starts(end)) --end;
      long_token = true;
    }
  }
  if (end == file_.region.end && !reader::white_space(at(end - 1))) {
    // The last token touches the end the file had when the run began: the file may have
    // grown since, so the exact reader takes it from its start, reading on to the end.
    end = end - 1;
    while (end > c && !token_starts(end)) --end;
    long_token = true;
  }
  b.start = c - file_.region.begin;
  b.cut = static_cast<std::size_t>(end - c);
  char* const text_start = t + (c - from);
  std::memset(text_start + b.cut, ' ', block_padding);
  parse_text(text_start, b.cut, w, scratch, b);
  if (long_token && !b.unclean) {
    b.stop = b.cut;
    b.unclean = true;
  }
}

ssize_t parallel_reader::read_rest_of_file(void* self, char* buf, std::size_t cap) {
  auto& r = *static_cast<parallel_reader*>(self);
  for (;;) {
    const ssize_t got =
        r.file_.region.src.read_at(r.file_.region.src.ctx, buf, cap, r.file_.rest_offset);
    if (got > 0) r.file_.rest_offset += static_cast<std::uint64_t>(got);
    if (got >= 0 || errno != EINTR) return got;
  }
}

}  // namespace gapcover
