// The status line's meter on its own: what a signal's handler leaves on the terminal.
#include "run/progress.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

namespace gapcover {
namespace {

constexpr char kErase[] = "\r\x1b[K";

// The pipe the child's meter writes its terminal's bytes to.
int terminal_out = -1;

// Writes [buf, buf + len) to terminal_out; an erasure, which only a signal's handler writes
// here, then takes longer than a redraw, so that a draw racing with it lands in the pipe.
ssize_t slow_erasing_terminal(void*, const char* buf, std::size_t len) {
  const ssize_t put = ::write(terminal_out, buf, len);
  if (len == sizeof kErase - 1 && std::memcmp(buf, kErase, len) == 0) {
    const timespec wait{0, 3 * progress_meter::kRedraw.count() * 1'000'000};
    ::nanosleep(&wait, nullptr);
  }
  return put;
}

TEST(Progress, DrawsNothingAfterASignalErasesItsLine) {
#if defined(GAPCOVER_SANITIZED)
  GTEST_SKIP() << "a sanitizer's runtime delays the signals a handler raises";
#endif
  for (const int sig : {SIGINT, SIGPIPE}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      terminal_out = fds[1];
      progress_meter meter;
      if (!meter.start({&slow_erasing_terminal, nullptr}, progress_mode::terminal, 0, {})) {
        ::_exit(2);
      }
      // Past the first draw; the signal on this thread, as a write's SIGPIPE comes.
      const timespec drawn{1, 300'000'000};
      ::nanosleep(&drawn, nullptr);
      ::raise(sig);
      ::_exit(3);
    }
    ::close(fds[1]);
    std::string shown;
    char buf[4096];
    for (ssize_t got; (got = ::read(fds[0], buf, sizeof buf)) > 0;) {
      shown.append(buf, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << sig << ", status " << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_NE(shown.find("gapcover: reading"), std::string::npos) << sig;
    ASSERT_GE(shown.size(), sizeof kErase - 1);
    EXPECT_EQ(shown.substr(shown.size() - (sizeof kErase - 1)), kErase) << sig << ": " << shown;
  }
}

}  // namespace
}  // namespace gapcover
