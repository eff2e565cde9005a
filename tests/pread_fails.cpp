// For the tests, loaded with LD_PRELOAD into the program: pread(2) of an unlinked regular
// file, as the program's temporary files are, fails with EIO once as many calls as
// $GAPCOVER_TEST_PREADS says have gone through. Other reads are left alone.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

using pread_fn = ssize_t (*)(int, void*, size_t, off_t);

// Calls left before the failures start; negative when no failure was asked for.
std::atomic<long> left{[] {
  const char* const s = std::getenv("GAPCOVER_TEST_PREADS");
  return s != nullptr ? std::atol(s) : -1L;
}()};

ssize_t read_or_fail(const char* name, int fd, void* buf, size_t n, off_t at) {
  struct stat st;
  if (left.load() >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0 &&
      left.fetch_sub(1) <= 0) {
    left.store(0);
    errno = EIO;
    return -1;
  }
  static const auto real = reinterpret_cast<pread_fn>(::dlsym(RTLD_NEXT, name));
  return real(fd, buf, n, at);
}

}  // namespace

extern "C" ssize_t pread(int fd, void* buf, size_t n, off_t at) {
  return read_or_fail("pread", fd, buf, n, at);
}

extern "C" ssize_t pread64(int fd, void* buf, size_t n, off_t at) {
  return read_or_fail("pread64", fd, buf, n, at);
}
