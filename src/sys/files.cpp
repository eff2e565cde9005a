#include "sys/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace gapcover {

namespace {

// The first descriptor that is no standard one.
constexpr int kFirstOwnDescriptor = 3;

}  // namespace

int open_file(const char* path, int flags, mode_t mode) {
  const int fd = ::open(path, flags | O_CLOEXEC, mode);
  if (fd < 0 || fd >= kFirstOwnDescriptor) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstOwnDescriptor);
  const int e = errno;
  ::close(fd);
  errno = e;
  return moved;
}

std::string_view read_small_file(const char* path, char* buf, std::size_t cap) {
  const int fd = open_file(path, O_RDONLY);
  if (fd < 0) return {};
  std::size_t got = 0;
  while (got < cap) {
    const ssize_t n = ::read(fd, buf + got, cap - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fd);
  return {buf, got};
}

void hold_standard_descriptors() {
  for (int fd = 0; fd < kFirstOwnDescriptor; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is this one; without /dev/null it stays closed, and the
    // files of open_file() still keep off it.
    const int held = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY));
    if (held >= 0 && held != fd) ::close(held);
  }
}

}  // namespace gapcover
