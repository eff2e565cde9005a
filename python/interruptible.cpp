#include "interruptible.hpp"

#include <pybind11/pybind11.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace gapcover::python {

namespace {
// How often the waiting thread looks at the signals: a Ctrl-C is honoured this much later at
// most, plus the run's own few milliseconds to stop; waking this often costs nothing.
constexpr std::chrono::milliseconds kSignalLook{20};
}  // namespace

int run_interruptibly(const std::function<int()>& work, volatile int* cancel) {
  std::mutex m;
  std::condition_variable ended;
  bool done = false;
  int value = 0;
  bool raised = false;  // a signal's handler raised an exception, which is now set
  {
    pybind11::gil_scoped_release released;
    std::thread runner([&] {
      const int v = work();
      const std::lock_guard<std::mutex> lock(m);
      value = v;
      done = true;
      ended.notify_one();
    });
    std::unique_lock<std::mutex> lock(m);
    while (!ended.wait_for(lock, kSignalLook, [&] { return done; })) {
      if (raised) continue;
      lock.unlock();
      {
        pybind11::gil_scoped_acquire held;
        if (PyErr_CheckSignals() != 0) {
          raised = true;
          __atomic_store_n(cancel, 1, __ATOMIC_RELAXED);  // as the run reads it
        }
      }
      lock.lock();
    }
    lock.unlock();
    runner.join();
  }
  if (raised) throw pybind11::error_already_set();
  return value;
}

}  // namespace gapcover::python
