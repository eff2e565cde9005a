// Byte sources and sinks: the program's only contact with the outside world.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace gapcover {

// Where input comes from: read(ctx, buf, cap) fills up to cap bytes of buf and returns how
// many, 0 at the end of the input, or -1 with errno set. ready(ctx, wait_ms), when not null,
// waits up to wait_ms milliseconds (0: not at all) for a read that would return at once
// (bytes, the end or an error are there) and tells whether there is one: a reader that may
// have what it needs so far need not wait for more from a producer that pauses.
struct byte_source {
  ssize_t (*read)(void* ctx, char* buf, std::size_t cap);
  void* ctx;
  bool (*ready)(void* ctx, int wait_ms) = nullptr;
};

// Input that can be read at any offset, as pread(2) reads a file: read_at(ctx, buf, cap, at)
// fills up to cap bytes of buf from byte `at` on and returns how many, 0 at the end of the
// input, or -1 with errno set. A null read_at: the input cannot be read so.
struct positioned_source {
  ssize_t (*read_at)(void* ctx, char* buf, std::size_t cap, std::uint64_t at) = nullptr;
  void* ctx = nullptr;
};

// Where output goes: write(ctx, buf, len) takes up to len bytes of buf and returns how many
// (at least 1 when len > 0), or -1 with errno set.
struct byte_sink {
  ssize_t (*write)(void* ctx, const char* buf, std::size_t len);
  void* ctx;
};

// Where values go: put(ctx, values, k) keeps the k values at `values`, and returns false when
// it cannot.
struct value_sink {
  bool (*put)(void* ctx, const std::int32_t* values, std::size_t k);
  void* ctx;
};

// A source that reads the descriptor *fd with read(2), retrying reads cut short by a signal
// and waiting with poll(2) where a non-blocking *fd has nothing yet. *fd must outlive it.
byte_source fd_source(const int* fd);

// A positioned source that reads the descriptor *fd with pread(2), retrying reads cut short by
// a signal. *fd must outlive the source.
positioned_source fd_positioned_source(const int* fd);

// A sink that writes the descriptor *fd with write(2), retrying writes cut short by a signal
// and waiting with poll(2) where a non-blocking *fd has no room yet. *fd must outlive it.
byte_sink fd_sink(const int* fd);

// Passes reads on to `inner` and counts the bytes they bring.
struct counting_source {
  byte_source inner;
  std::uint64_t taken = 0;

  byte_source source() {
    return {&counting_source::read, this,
            inner.ready != nullptr ? &counting_source::ready : nullptr};
  }

  static ssize_t read(void* ctx, char* buf, std::size_t cap) {
    auto& self = *static_cast<counting_source*>(ctx);
    const ssize_t got = self.inner.read(self.inner.ctx, buf, cap);
    if (got > 0) self.taken += static_cast<std::uint64_t>(got);
    return got;
  }
  static bool ready(void* ctx, int wait_ms) {
    const auto& self = *static_cast<const counting_source*>(ctx);
    return self.inner.ready(self.inner.ctx, wait_ms);
  }
};

// Writes all of [buf, buf + len) to sink. Returns 0, or the errno of the write that failed.
int write_all(byte_sink sink, const char* buf, std::size_t len);

// Reads [at, at + size) of src into buf, going on after reads cut short (by the source, or by
// a signal). Returns the bytes read: size, or fewer where the input ends (*error then 0) or a
// read fails (*error its errno, EIO for a source that set none); error may be null.
std::size_t read_all_at(positioned_source src, char* buf, std::size_t size, std::uint64_t at,
                        int* error = nullptr);

// When fd is a regular file or a block device, moves its offset back over the last `unread`
// bytes read from it (forward when negative), so that whoever reads fd next starts just after
// what was consumed. Elsewhere does nothing.
void give_back_unread(int fd, std::int64_t unread);

// Gives a seekable input back what was taken from it past the bytes consumed, as soon as
// reading has ended, so that a run that a signal ends while it writes leaves the offset there
// too; and again, further, when a failure later takes the consumed bytes back as well.
struct input_return {
  int fd = -1;             // the input, or -1 when there is nothing to give back to
  std::int64_t given = 0;  // bytes given back so far

  // Gives back what `unread` bytes in all, counted from where reading ended, need.
  void operator()(std::int64_t unread) {
    if (fd >= 0) give_back_unread(fd, unread - given);
    given = unread;
  }
};

// When fd is a regular file or a block device, the bytes from its offset to its end; else 0.
std::uint64_t bytes_left(int fd);

// When fd is a pipe, asks for a pipe buffer of `bytes`, so that a large output crosses it in
// fewer, larger steps. A refusal is harmless and ignored.
void enlarge_pipe(int fd, int bytes);

}  // namespace gapcover
