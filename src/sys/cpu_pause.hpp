// The processor's hint that the caller is spinning on a value another thread will change.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace gapcover {

// Tells the processor that this thread busy-waits: x86's PAUSE, Arm's YIELD, else nothing.
// It lets a sibling hardware thread run and saves power; it never changes what the loop sees.
inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__) || defined(__arm__)
  asm volatile("yield" ::: "memory");
#endif
}

}  // namespace gapcover
