#include "sys/temp_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace gapcover {

const char* default_temp_directory() {
  const char* const dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

int temp_directory_problem(const char* dir) {
  struct stat st;
  if (::stat(dir, &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (::access(dir, W_OK | X_OK) != 0) return errno;
  return 0;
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
  fd_ = ::open(dir, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd_ >= 0) return 0;
  // Only a file system that cannot make unnamed files goes on to a named one.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
#endif
  std::string name = dir;
  if (name.empty() || name.back() != '/') name += '/';
  name += "gapcover.XXXXXX";
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) return errno;
  if (::unlink(name.c_str()) != 0) {
    const int e = errno;
    close();
    return e;
  }
  return 0;
}

int temp_file::append(const void* data, std::size_t bytes) {
  // What did get written before a failure is past the end kept, and is written over by the
  // next append.
  const int e = write_at(data, bytes, size_);
  if (e == 0) size_ += bytes;
  return e;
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
  auto* p = static_cast<char*>(data);
  while (bytes > 0) {
    const ssize_t got = ::pread(fd_, p, bytes, static_cast<off_t>(at));
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return EIO;
    p += got;
    at += static_cast<std::uint64_t>(got);
    bytes -= static_cast<std::size_t>(got);
  }
  return 0;
}

}  // namespace gapcover
