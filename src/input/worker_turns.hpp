// The wake-ups of the workers that read blocks side by side.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "sys/memory.hpp"
#include "sys/pool.hpp"

namespace gapcover {

// The wake-ups of a reader's workers: each sleeps on a condition of its own, so that a change
// wakes only the workers it concerns (taking a block in order woke all 15 of them on one
// condition, and each took the lock in turn to find nothing to do). The conditions are in a
// mapping, made once for the most workers a reader runs: 1,024 of them in the reader itself
// cost a small run 2 % more instructions. Every call is made with the reader's lock held.
class worker_turns {
 public:
  worker_turns() = default;
  worker_turns(const worker_turns&) = delete;
  worker_turns& operator=(const worker_turns&) = delete;
  ~worker_turns() { std::destroy_n(conditions(), count_); }

  // Conditions for `workers` workers, made at the first call. False when the memory cannot
  // be had.
  bool make(unsigned workers) {
    if (count_ != 0) return true;
    if (!memory_.allocate(workers * sizeof(std::condition_variable))) return false;
    std::uninitialized_default_construct_n(conditions(), workers);
    count_ = workers;
    return true;
  }
  // Takes the conditions of `other`, whose workers all are awake, which then has none.
  void take_from(worker_turns& other) {
    std::destroy_n(conditions(), count_);
    memory_ = std::move(other.memory_);
    count_ = std::exchange(other.count_, 0u);
  }
  // Worker w sleeps until another wakes it (or it wakes by itself).
  void sleep(unsigned w, std::unique_lock<std::mutex>& lock) {
    asleep_[w] = true;
    conditions()[w].wait(lock);
    asleep_[w] = false;
  }
  bool asleep(unsigned w) const { return asleep_[w]; }
  // Wakes worker w when it sleeps; true when it did. It counts as awake from here, so that
  // the next wake goes to another worker.
  bool wake(unsigned w) {
    if (!asleep_[w]) return false;
    asleep_[w] = false;
    conditions()[w].notify_one();
    return true;
  }

 private:
  std::condition_variable* conditions() const {
    return static_cast<std::condition_variable*>(memory_.data());
  }
  mapped_bytes memory_;
  unsigned count_ = 0;
  bool asleep_[max_workers] = {};
};

}  // namespace gapcover
