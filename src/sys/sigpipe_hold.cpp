/*
 * Blocks SIGPIPE for the object's lifetime, then drains one that came meanwhile before the old
 * mask returns, leaving errno as it was.
 */
#include "sys/sigpipe_hold.hpp"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace gapcover {

sigpipe_hold::sigpipe_hold() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  held_ = pthread_sigmask(SIG_BLOCK, &pipe, &old_mask_) == 0;
  sigset_t pending;
  pending_before_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

sigpipe_hold::~sigpipe_hold() {
  if (!held_) return;
  const int saved = errno;
  sigset_t pending;
  if (!pending_before_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    const timespec now{0, 0};
    // Taken while still blocked, as unblocking first would deliver it; the zero timeout returns at
    // once if none is left.
    while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  errno = saved;
}

}  // namespace gapcover
