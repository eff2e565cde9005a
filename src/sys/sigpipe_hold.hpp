// SIGPIPE held back while a library run writes to descriptors it was lent.
#pragma once

#include <signal.h>

namespace gapcover {

// While it lives, SIGPIPE is blocked on the thread that made it and so on every thread that
// thread starts: a write to a closed pipe fails with EPIPE, which the run reports, instead of
// ending the host. On its end a SIGPIPE that came while it lived, and was not pending before,
// is taken back, and the thread's signal mask is put back as it was.
class sigpipe_hold {
 public:
  sigpipe_hold();
  ~sigpipe_hold();
  sigpipe_hold(const sigpipe_hold&) = delete;
  sigpipe_hold& operator=(const sigpipe_hold&) = delete;

 private:
  sigset_t old_mask_;
  bool held_ = false;
  bool pending_before_ = false;
};

}  // namespace gapcover
