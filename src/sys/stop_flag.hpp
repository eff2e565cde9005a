// A caller's flag that asks a run to stop: set from another thread or a signal handler, read
// by the run's long loops every few hundred thousand values.
#pragma once

#include <cstddef>

namespace gapcover {

class stop_flag {
 public:
  stop_flag() = default;
  // Watches *flag (null: never raised); the caller sets it to non-zero to stop the run.
  explicit stop_flag(const volatile int* flag) : flag_(flag) {}

  // Whether the caller has asked the run to stop. A relaxed atomic read: the flag carries no
  // data, and a signal handler's store to a volatile sig_atomic_t is seen by it.
  bool raised() const { return flag_ != nullptr && __atomic_load_n(flag_, __ATOMIC_RELAXED) != 0; }

 private:
  const volatile int* flag_ = nullptr;
};

// Values a loop handles between two looks at a stop_flag: a fraction of a millisecond of work
// at the slowest stage, and a look costs nothing beside it.
inline constexpr std::size_t stop_check_values = std::size_t{1} << 18;

}  // namespace gapcover
