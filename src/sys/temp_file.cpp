#include "sys/temp_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "sys/files.hpp"
#include "sys/io.hpp"
#include "sys/memory.hpp"
#include "sys/pool.hpp"

namespace gapcover {

namespace {

// A file in dir under a name of its own, made with O_EXCL from a count in hex, tried until
// one is free, and unlinked at once. Returns the descriptor, or -1 with errno set. The name is
// built in a mapping, not on the stack, which may be a few KiB deep.
int open_named(const char* dir) {
  const std::size_t length = std::strlen(dir);
  constexpr std::string_view kPrefix = "/gapcover.";
  constexpr std::size_t kDigits = 16;
  if (length + kPrefix.size() + kDigits + 1 > PATH_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  mapped_bytes room;
  if (!room.allocate(PATH_MAX)) {
    errno = ENOMEM;
    return -1;
  }
  char* const name = static_cast<char*>(room.data());
  static std::atomic<std::uint64_t> made{0};
  int fd = -1;
  for (unsigned tries = 0;; ++tries) {
    char* p = std::copy(kPrefix.begin(), kPrefix.end(), std::copy_n(dir, length, name));
    std::uint64_t tag = reinterpret_cast<std::uintptr_t>(name) ^ (made.fetch_add(1) << 48);
    for (std::size_t i = 0; i < kDigits; ++i, tag >>= 4) *p++ = "0123456789abcdef"[tag & 15];
    *p = '\0';
    fd = open_file(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) break;
    if (errno != EEXIST || tries > 1000) return -1;
  }
  if (::unlink(name) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

}  // namespace

const char* default_temp_directory() {
  const char* const dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

int temp_directory_problem(const char* dir) {
  const int fd = open_file(dir, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return errno;
  ::close(fd);
  // The one sure test is a file made there, as a run makes them, and dropped.
  temp_file probe;
  return probe.open_in(dir);
}

temp_file::~temp_file() {
  close();
}

void temp_file::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

int temp_file::open_in(const char* dir) {
  close();
#ifdef O_TMPFILE
  fd_ = open_file(dir, O_TMPFILE | O_RDWR | O_EXCL, 0600);
  if (fd_ >= 0) return 0;
  // Only a file system that cannot make unnamed files goes on to a named one.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
#endif
  fd_ = open_named(dir);
  return fd_ >= 0 ? 0 : errno;
}

int temp_file::write_at(const void* data, std::size_t bytes, std::uint64_t at) const {
  const auto* p = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t put = ::pwrite(fd_, p, bytes, static_cast<off_t>(at));
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (put == 0) return ENOSPC;
    p += put;
    at += static_cast<std::uint64_t>(put);
    bytes -= static_cast<std::size_t>(put);
  }
  return 0;
}

int temp_file::read_at(void* data, std::size_t bytes, std::uint64_t at) const {
  int error = 0;
  if (read_all_at(fd_positioned_source(&fd_), static_cast<char*>(data), bytes, at, &error) ==
      bytes) {
    return 0;
  }
  return error != 0 ? error : EIO;
}

void close_side_by_side(std::span<temp_file> files, worker_pool* pool) {
  const unsigned workers = workers_of(pool);
  auto close = [&](unsigned w) {
    for (std::size_t i = w; i < files.size(); i += workers) files[i].close();
  };
  execute_on_workers(pool, close);
}

}  // namespace gapcover
