// A temporary file that has no name: nothing is left behind however the process ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace gapcover {

class worker_pool;

// The directory temporary files go in when none is given: $TMPDIR when set and not empty,
// else /tmp.
const char* default_temp_directory();

// 0 when dir is a directory where this process can make a temporary file (one is made there
// and dropped), else the errno that says why not (ENOTDIR for a file that is no directory).
int temp_directory_problem(const char* dir);

// A file opened for reading and writing in a directory and unlinked at once: with O_TMPFILE
// it never has a name; where the file system cannot do that, it is made under a fresh name
// (O_EXCL, mode 0600) and unlinked before anything is written to it. Closed with the object.
class temp_file {
 public:
  temp_file() = default;
  temp_file(const temp_file&) = delete;
  temp_file& operator=(const temp_file&) = delete;
  ~temp_file();

  // Makes the file in dir, closing any held before. Returns 0 or the errno.
  int open_in(const char* dir);
  bool is_open() const { return fd_ >= 0; }

  // Writes [data, data + bytes) at byte `at`, from any thread, leaving size() as it is.
  // Returns 0 or the errno.
  int write_at(const void* data, std::size_t bytes, std::uint64_t at) const;
  // After writes up to byte `end` by write_at(): counts them in size().
  void extend_to(std::uint64_t end) { size_ = end > size_ ? end : size_; }
  // Reads [at, at + bytes) of the file into data. Returns 0 or the errno; EIO when the file
  // ends before.
  int read_at(void* data, std::size_t bytes, std::uint64_t at) const;

  // Bytes written so far.
  std::uint64_t size() const { return size_; }
  // Closes the file, which gives its space back.
  void close();

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Closes `files`, side by side on the workers of pool (the caller alone when null): closing a
// file frees its pages of the page cache, which takes a while. No other thread may use them.
void close_side_by_side(std::span<temp_file> files, worker_pool* pool);

}  // namespace gapcover
