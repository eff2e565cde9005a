// The workers of a run and the plan they follow: every worker runs the same task, claiming
// pieces of it through atomic counters, and the caller is worker 0.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "sys/cpu_pause.hpp"
#include "sys/memory.hpp"

namespace gapcover {

// The most workers a run has, the most -j takes: far more than any machine here has, and few
// enough that the arrays of one a worker, and their buffers, fit in memory.
inline constexpr unsigned max_workers = 1024;

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// A fixed set of threads that run one task at a time. A worker with nothing to do spins a
// moment and then sleeps in the kernel, so idle workers cost no processor time.
class worker_pool {
 public:
  worker_pool() = default;
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;
  ~worker_pool();

  // Starts up to threads - 1 threads beside the caller, each with a stack of its own size,
  // whatever the stack limit says; fewer when the system refuses more. threads >= 1; one
  // starts no thread. Once only. The pool is large (its list of threads): keep it in a
  // mapping, not on the stack.
  void start(unsigned threads);

  // Workers, the caller included.
  unsigned size() const { return 1 + started_; }

  // Runs task(w) for each worker w in [0, size()), the caller as worker 0, and returns when all
  // have returned. Writes before execute() are seen by every task, and every task's writes are seen
  // after it.
  template <class F>
  void execute(F& task) {
    execute_erased([](void* f, unsigned w) { (*static_cast<F*>(f))(w); }, &task);
  }

 private:
  // Bytes of stack each worker gets: its frames are small, all large state is mapped. The
  // sanitizers keep state of their own in a stack that the program gives a thread (the
  // thread sanitizer asks for about 900 KiB), so their builds give more.
  static constexpr std::size_t kStackBytes =
      kSanitized ? std::size_t{4} << 20 : std::size_t{256} << 10;
  // A page below each stack that no one may touch, so that an overflow faults.
  static constexpr std::size_t kGuardBytes = 4096;

  void execute_erased(void (*call)(void*, unsigned), void* task);
  static void* thread_main(void* self);
  void work(unsigned w);

  unsigned started_ = 0;
  pthread_t threads_[max_workers];
  // The workers' stacks, ours rather than the C library's: it hands a finished thread's stack
  // back with madvise(2), which flushes every processor's TLB while the others run; one munmap
  // after the last join costs nothing of the kind.
  mapped_bytes stacks_;
  void (*call_)(void*, unsigned) = nullptr;
  void* task_ = nullptr;
  std::atomic<std::uint32_t> generation_{0};  // one more for each task; the workers wait on it
  std::atomic<std::uint32_t> running_{0};     // workers still in the current task
  std::atomic<std::uint32_t> next_index_{1};  // hands each starting thread its index
  bool stopping_ = false;
};

// The workers that execute_on_workers() runs a task on: pool's, or the caller alone when null.
inline unsigned workers_of(const worker_pool* pool) {
  return pool != nullptr ? pool->size() : 1;
}

// Runs task(w) on every worker of pool, or task(0) on the caller alone when pool is null.
template <class F>
void execute_on_workers(worker_pool* pool, F& task) {
  if (pool != nullptr) {
    pool->execute(task);
  } else {
    task(0u);
  }
}

// Pauses a waiter polls for before it sleeps: long enough to catch a hand-over that is under
// way, short enough that an idle worker costs little: waking a sleeper costs more than the
// polling.
inline constexpr int kSpinPauses = 2000;

// Waits until a.load() != old, asleep until notified: for a wait that is known to be long.
template <class T>
void sleep_while_equal(const std::atomic<T>& a, T old) {
  while (a.load(std::memory_order_acquire) == old) a.wait(old, std::memory_order_acquire);
}

// Waits until a.load() != old: spins a moment, then sleeps until notified.
template <class T>
void wait_while_equal(const std::atomic<T>& a, T old) {
  for (int i = 0; i < kSpinPauses; ++i) {
    if (a.load(std::memory_order_acquire) != old) return;
    cpu_pause();
  }
  sleep_while_equal(a, old);
}

}  // namespace gapcover
