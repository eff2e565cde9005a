// For the tests, loaded with LD_PRELOAD into the program: pread(2) of an unlinked regular
// file, as the program's temporary files are, fails with EIO once as many calls as
// $GAPCOVER_TEST_PREADS says have gone through, and pwrite(2) with ENOSPC once as many as
// $GAPCOVER_TEST_PWRITES says. Other reads and writes are left alone. With
// $GAPCOVER_TEST_COUNTS naming a file, the bytes written to and read back from such files and
// the threads started are written there at the end, as "written read threads". mremap(2) to
// more than $GAPCOVER_TEST_MREMAP_BYTES fails with ENOMEM, as under a memory limit.
#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

using pread_fn = ssize_t (*)(int, void*, size_t, off_t);
using pwrite_fn = ssize_t (*)(int, const void*, size_t, off_t);

// Calls left before the failures start, from the variable `name`; negative when no failure
// was asked for.
long calls_before_failing(const char* name) {
  const char* const s = std::getenv(name);
  return s != nullptr ? std::atol(s) : -1L;
}
std::atomic<long> reads_left{calls_before_failing("GAPCOVER_TEST_PREADS")};
std::atomic<long> writes_left{calls_before_failing("GAPCOVER_TEST_PWRITES")};

std::atomic<unsigned long long> bytes_read{0}, bytes_written{0}, threads_started{0};

bool is_temporary(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0;
}

// Whether this call on fd is to fail: fd is a temporary file and no calls are left.
bool fails(std::atomic<long>& left, int fd) {
  if (left.load() < 0 || !is_temporary(fd)) return false;
  if (left.fetch_sub(1) > 0) return false;
  left.store(0);
  return true;
}

template <class Fn, class Buf>
ssize_t call_or_fail(const char* name, std::atomic<long>& left, int error, int fd, Buf buf,
                     size_t n, off_t at) {
  if (fails(left, fd)) {
    errno = error;
    return -1;
  }
  const ssize_t done = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name))(fd, buf, n, at);
  if (done > 0 && is_temporary(fd)) {
    (error == EIO ? bytes_read : bytes_written) += static_cast<unsigned long long>(done);
  }
  return done;
}

// The most bytes a mapping may grow to by mremap(2); 0 for no limit.
const unsigned long long mremap_most = [] {
  const char* const s = std::getenv("GAPCOVER_TEST_MREMAP_BYTES");
  return s != nullptr ? std::strtoull(s, nullptr, 10) : 0ull;
}();

// The counts, at the end of the process.
__attribute__((destructor)) void write_counts() {
  const char* const path = std::getenv("GAPCOVER_TEST_COUNTS");
  if (path == nullptr) return;
  if (std::FILE* f = std::fopen(path, "w")) {
    std::fprintf(f, "%llu %llu %llu\n", bytes_written.load(), bytes_read.load(),
                 threads_started.load());
    std::fclose(f);
  }
}

}  // namespace

extern "C" ssize_t pread(int fd, void* buf, size_t n, off_t at) {
  return call_or_fail<pread_fn>("pread", reads_left, EIO, fd, buf, n, at);
}
extern "C" ssize_t pread64(int fd, void* buf, size_t n, off_t at) {
  return call_or_fail<pread_fn>("pread64", reads_left, EIO, fd, buf, n, at);
}
extern "C" ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  return call_or_fail<pwrite_fn>("pwrite", writes_left, ENOSPC, fd, buf, n, at);
}
extern "C" ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) {
  return call_or_fail<pwrite_fn>("pwrite64", writes_left, ENOSPC, fd, buf, n, at);
}
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
  using create_fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto create = reinterpret_cast<create_fn>(::dlsym(RTLD_NEXT, "pthread_create"));
  const int e = create(thread, attr, start, arg);
  if (e == 0) ++threads_started;
  return e;
}

extern "C" void* mremap(void* old, size_t old_size, size_t size, int flags, ...) noexcept {
  if (mremap_most != 0 && size > mremap_most) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  using mremap_fn = void* (*)(void*, size_t, size_t, int, ...);
  return reinterpret_cast<mremap_fn>(::dlsym(RTLD_NEXT, "mremap"))(old, old_size, size, flags);
}
