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
  // Everything in the file. False with errno on failure.
  bool contents(std::string& to) const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return false;
    to.resize(static_cast<std::size_t>(st.st_size));
    for (std::size_t at = 0; at < to.size();) {
      const ssize_t k = ::pread(fd_, to.data() + at, to.size() - at, static_cast<off_t>(at));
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

text_run run_on_text(std::string_view text, const gapcover_options& options) {
  // Files, not pipes: the run reads its input by offset on every worker, and nothing has to
  // drain the output while it is written.
  const memory_file in("gapcover-input"), out("gapcover-output"), err("gapcover-messages");
  if (in.fd() < 0 || out.fd() < 0 || err.fd() < 0) os_error(errno);
  text_run r;
  int e = 0;
  {
    pybind11::gil_scoped_release released;
    if (!in.fill(text)) {
      e = errno;
    } else if (gapcover_run_fd(in.fd(), out.fd(), err.fd(), &options, &r.status) != GAPCOVER_OK) {
      e = EINVAL;
    } else if (!out.contents(r.output) || !err.contents(r.messages)) {
      e = errno;
    }
  }
  if (e != 0) os_error(e);
  return r;
}

}  // namespace gapcover::python
