#include "sys/io.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace gapcover {

namespace {

// Whether a call on fd that failed with the current errno is to be made again: cut short by a
// signal, or a descriptor set non-blocking (by whoever lent it) that is not ready yet, which
// is then waited for as a blocking one would be.
bool again(int fd, short events) {
  if (errno == EINTR) return true;
  if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
  pollfd p{fd, events, 0};
  while (::poll(&p, 1, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

ssize_t read_fd(void* ctx, char* buf, std::size_t cap) {
  const int fd = *static_cast<const int*>(ctx);
  for (;;) {
    const ssize_t got = ::read(fd, buf, cap);
    if (got >= 0 || !again(fd, POLLIN)) return got;
  }
}

bool fd_ready(void* ctx, int wait_ms) {
  pollfd p{*static_cast<const int*>(ctx), POLLIN, 0};
  for (;;) {
    const int n = ::poll(&p, 1, wait_ms);
    // Zero is a timeout; a positive count also covers hang-up and error events, for which a read
    // returns at once.
    if (n >= 0 || errno != EINTR) return n != 0;  // an error: a read will say which
  }
}

ssize_t write_fd(void* ctx, const char* buf, std::size_t len) {
  const int fd = *static_cast<const int*>(ctx);
  for (;;) {
    const ssize_t put = ::write(fd, buf, len);
    if (put >= 0 || !again(fd, POLLOUT)) return put;
  }
}

ssize_t pread_fd(void* ctx, char* buf, std::size_t cap, std::uint64_t at) {
  const int fd = *static_cast<const int*>(ctx);
  for (;;) {
    const ssize_t got = ::pread(fd, buf, cap, static_cast<off_t>(at));
    if (got >= 0 || errno != EINTR) return got;
  }
}

}  // namespace

byte_source fd_source(const int* fd) {
  // The cast only fits the descriptor into ctx; the callbacks read it back as const int*.
  return {read_fd, const_cast<int*>(fd), fd_ready};
}

positioned_source fd_positioned_source(const int* fd) {
  return {pread_fd, const_cast<int*>(fd)};
}

byte_sink fd_sink(const int* fd) {
  return {write_fd, const_cast<int*>(fd)};
}

int write_all(byte_sink sink, const char* buf, std::size_t len) {
  while (len > 0) {
    const ssize_t put = sink.write(sink.ctx, buf, len);
    if (put < 0) return errno != 0 ? errno : EIO;
    // A sink that takes nothing would loop forever; treat it as a failed device.
    if (put == 0) return EIO;
    // After a short write the rest is offered again: with len 10 and put 4, the next call gets 6
    // bytes from buf + 4.
    buf += put;
    len -= static_cast<std::size_t>(put);
  }
  return 0;
}

std::size_t read_all_at(positioned_source src, char* buf, std::size_t size, std::uint64_t at,
                        int* error) {
  int failure = 0;
  std::size_t got = 0;
  while (got < size) {
    // Cleared so that a source failing without setting errno yields EIO, not a stale EINTR that
    // would retry.
    errno = 0;
    const ssize_t n = src.read_at(src.ctx, buf + got, size - got, at + got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      failure = errno != 0 ? errno : EIO;
      break;
    }
  }
  if (error != nullptr) *error = failure;
  return got;
}

void give_back_unread(int fd, std::int64_t unread) {
  struct stat st;
  if (unread == 0 || ::fstat(fd, &st) != 0) return;
  // Files and block devices can be sought; pipes, sockets and terminals cannot.
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) return;
  // A failure leaves the offset where reading stopped, which is all a pipe could offer.
  ::lseek(fd, static_cast<off_t>(-unread), SEEK_CUR);
}

std::uint64_t bytes_left(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return 0;
  std::uint64_t size = 0;
  if (S_ISREG(st.st_mode)) {
    // st_size gives the length of regular files only; a block device has to be asked by ioctl.
    size = static_cast<std::uint64_t>(st.st_size);
  } else if (!S_ISBLK(st.st_mode) || ::ioctl(fd, BLKGETSIZE64, &size) != 0) {
    return 0;
  }
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  // An offset past the end would wrap the unsigned subtraction: size 100 at offset 30 leaves 70,
  // at 120 nothing.
  if (at < 0 || static_cast<std::uint64_t>(at) >= size) return 0;
  return size - static_cast<std::uint64_t>(at);
}

void enlarge_pipe(int fd, int bytes) {
#ifdef F_SETPIPE_SZ
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) ::fcntl(fd, F_SETPIPE_SZ, bytes);
#else
  (void)fd;
  (void)bytes;
#endif
}

}  // namespace gapcover
