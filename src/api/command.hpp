// The command's own run, over the library's stream run.
#pragma once

#include "gapcover.h"

namespace gapcover {

// gapcover_run_fd() on the process's standard streams, which are the command's own: their
// pipes may be enlarged, and a closed output pipe ends the process by SIGPIPE, as it ends
// any filter, unless SIGPIPE is ignored. Returns the exit status.
int run_standard_streams(const gapcover_options& options);

}  // namespace gapcover
