// Work done with the interpreter let go, on a thread of its own, while the calling thread
// watches for the signals Python handles (Ctrl-C), so that a long run can be cancelled.
#pragma once

#include <functional>

namespace gapcover::python {

// Runs work() (which must not touch Python objects) on a thread of its own with the GIL
// released, and looks at the interpreter's signals every few tens of milliseconds while it
// runs; when a handler raises (KeyboardInterrupt), sets *cancel, waits for work() to end and
// throws that exception (pybind11::error_already_set). Else returns work()'s value. Call it
// with the GIL held.
int run_interruptibly(const std::function<int()>& work, volatile int* cancel);

}  // namespace gapcover::python
