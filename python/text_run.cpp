#include "text_run.hpp"

#include <pybind11/pybind11.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace gapcover::python {

namespace {

// A file in memory that stands for one of the run's streams; closed on the way out.
class memory_file {
 public:
  explicit memory_file(const char* name) : fd_(::memfd_create(name, MFD_CLOEXEC)) {}
  memory_file(const memory_file&) = delete;
  memory_file& operator=(const memory_file&) = delete;
  ~memory_file() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

  // Writes `text` at the start and goes back there. False with errno on failure.
  bool fill(std::string_view text) const {
    for (std::size_t at = 0; at < text.size();) {
      const ssize_t k = ::pwrite(fd_, text.data() + at, text.size() - at, static_cast<off_t>(at));
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) return false;
      at += static_cast<std::size_t>(k);
    }
    return true;
  }
  // The file's size into *size. False with errno on failure.
  bool size(std::size_t* size) const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return false;
    *size = static_cast<std::size_t>(st.st_size);
    return true;
  }
  // Its first `size` bytes into `to`. False with errno on failure.
  bool read(char* to, std::size_t size) const {
    for (std::size_t at = 0; at < size;) {
      const ssize_t k = ::pread(fd_, to + at, size - at, static_cast<off_t>(at));
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) return false;
      at += static_cast<std::size_t>(k);
    }
    return true;
  }

 private:
  int fd_;
};

[[noreturn]] void os_error(int e) {
  errno = e;
  PyErr_SetFromErrno(PyExc_OSError);
  throw pybind11::error_already_set();
}

}  // namespace

text_run run_on_text(std::string_view text, const gapcover_options& options,
                     const std::function<char*(std::size_t size)>& room) {
  // Files, not pipes: the run reads its input by offset on every worker, and nothing has to
  // drain the output while it is written.
  const memory_file in("gapcover-input"), out("gapcover-output"), err("gapcover-messages");
  if (in.fd() < 0 || out.fd() < 0 || err.fd() < 0) os_error(errno);
  text_run r;
  int e = 0;
  std::size_t said = 0, wrote = 0;
  {
    pybind11::gil_scoped_release released;
    if (!in.fill(text)) {
      e = errno;
    } else if (gapcover_run_fd(in.fd(), out.fd(), err.fd(), &options, &r.status) != GAPCOVER_OK) {
      e = EINVAL;
    } else if (!err.size(&said) || !out.size(&wrote)) {
      e = errno;
    } else {
      r.messages.resize(said);
      if (!err.read(r.messages.data(), said)) e = errno;
    }
  }
  if (e != 0) os_error(e);
  // The output, which may be gigabytes, is read once, into the object the caller returns.
  char* const to = room(wrote);
  if (to == nullptr) throw pybind11::error_already_set();
  {
    pybind11::gil_scoped_release released;
    if (!out.read(to, wrote)) e = errno;
  }
  if (e != 0) os_error(e);
  return r;
}

}  // namespace gapcover::python
