/*
 * Runs one task at a time on threads that live from start() to the destructor. execute_erased()
 * stores the task in plain members and then bumps generation_; each thread waits in work() for
 * that bump, runs the task and counts itself out of running_, on which the caller waits after its
 * own share.
 */
#include "sys/pool.hpp"

#include <sys/mman.h>

#include <algorithm>

namespace gapcover {

void worker_pool::start(unsigned threads) {
  const unsigned wanted = std::min(threads, max_workers) - 1;
  if (wanted == 0) return;
  constexpr std::size_t each = kGuardBytes + kStackBytes;
  // No memory for the stacks leaves no worker but the caller, no error.
  if (!stacks_.allocate(wanted * each, true)) return;
  // Slot i is its guard page, then its stack: at 256 KiB a stack, slot 1 starts at byte 266240.
  auto* const base = static_cast<char*>(stacks_.data());
  for (unsigned i = 0; i < wanted; ++i) {
    char* const guard = base + i * each;
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) break;
    const bool ready = ::mprotect(guard, kGuardBytes, PROT_NONE) == 0 &&
                       ::pthread_attr_setstack(&attr, guard + kGuardBytes, kStackBytes) == 0;
    // A refusal (a limit on threads) leaves fewer workers, no error.
    const bool created =
        ready && ::pthread_create(&threads_[started_], &attr, &thread_main, this) == 0;
    ::pthread_attr_destroy(&attr);
    if (!created) break;
    ++started_;
  }
}

worker_pool::~worker_pool() {
  if (started_ == 0) return;
  stopping_ = true;
  generation_.fetch_add(1, std::memory_order_release);
  generation_.notify_all();
  for (unsigned i = 0; i < started_; ++i) ::pthread_join(threads_[i], nullptr);
}

void* worker_pool::thread_main(void* self) {
  auto& pool = *static_cast<worker_pool*>(self);
  const unsigned w = pool.next_index_.fetch_add(1, std::memory_order_relaxed);
  pool.work(w);
  return nullptr;
}

void worker_pool::work(unsigned w) {
  // A thread that gets here after the first bump finds 1, not 0, and still runs that task.
  std::uint32_t seen = 0;
  for (;;) {
    wait_while_equal(generation_, seen);
    seen = generation_.load(std::memory_order_acquire);
    if (stopping_) return;
    call_(task_, w);
    if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1) running_.notify_all();
  }
}

void worker_pool::execute_erased(void (*call)(void*, unsigned), void* task) {
  if (started_ == 0) {
    call(task, 0);
    return;
  }
  call_ = call;
  task_ = task;
  // Set before the bump, whose release publishes it with call_ and task_; a worker let go earlier
  // could count down a stale value.
  running_.store(started_, std::memory_order_relaxed);
  generation_.fetch_add(1, std::memory_order_release);
  generation_.notify_all();
  call(task, 0);
  for (std::uint32_t left; (left = running_.load(std::memory_order_acquire)) != 0;) {
    wait_while_equal(running_, left);
  }
}

}  // namespace gapcover
