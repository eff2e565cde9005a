// Which form of the text's vector steps runs: the plain one, the processor's own, or on
// x86-64 processors that have AVX2 a wider one. Every build has the plain form; the default is
// the fastest that this build and this processor have. The choice never changes a byte, and
// the tests run every form to show it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <span>

#include "sys/fast_paths.hpp"
#include "text/plain_text.hpp"

// The one place that says which forms this build has: one vector form where the base
// instruction set has one, and on x86-64 the AVX2 form beside it.
#if defined(__SSE2__)
#include "text/sse2_text.hpp"
#define GAPCOVER_HAS_VECTOR_TEXT 1
#elif defined(__ARM_NEON)
#include "text/neon_text.hpp"
#define GAPCOVER_HAS_VECTOR_TEXT 1
#endif
#if defined(__x86_64__) && defined(GAPCOVER_HAS_VECTOR_TEXT)
#include "text/avx2_text.hpp"
#define GAPCOVER_HAS_WIDE_TEXT 1
#endif

namespace gapcover {

enum class text_path : unsigned char {
  plain,   // integer arithmetic only
  vector,  // SSE2 on x86-64, NEON on aarch64
  wide,    // for processors with AVX2: a token's digits read in one step, and the digits of
           // four numbers formed at once
};

namespace detail {
// The fastest path that this build and this processor have: the widest, or for the
// benchmark's builds no wider than GAPCOVER_WIDEST_TEXT_PATH (a text_path's value).
inline text_path fastest_text_path() {
  text_path widest = text_path::plain;
  if (!fast_paths) return widest;
#ifdef GAPCOVER_HAS_VECTOR_TEXT
  widest = text_path::vector;
#endif
#ifdef GAPCOVER_HAS_WIDE_TEXT
  __builtin_cpu_init();  // may run before the constructors that would call it
  if (__builtin_cpu_supports("avx2")) widest = text_path::wide;
#endif
#ifdef GAPCOVER_WIDEST_TEXT_PATH
  widest = std::min(widest, static_cast<text_path>(GAPCOVER_WIDEST_TEXT_PATH));
#endif
  return widest;
}
inline std::atomic<text_path> chosen_text_path{fastest_text_path()};
}  // namespace detail

// The paths that this build and this processor have, from the plain one up; the default last.
inline std::span<const text_path> text_paths() {
  static constexpr text_path all[] = {text_path::plain, text_path::vector, text_path::wide};
  static const std::size_t count = static_cast<std::size_t>(detail::fastest_text_path()) + 1;
  return {all, count};
}

// The path that runs take.
inline text_path chosen_text_path() {
  return detail::chosen_text_path.load(std::memory_order_relaxed);
}

// For the tests: runs from now on take path p, one of text_paths(). Call it while no run
// is under way.
inline void use_text_path(text_path p) {
  detail::chosen_text_path.store(p, std::memory_order_relaxed);
}

// Calls f(plain_text{}) on the plain path, else f(vector_text{}), and returns what it
// returns. Called once a block or a batch, so that the choice costs nothing a value.
template <class F>
decltype(auto) on_text_path(F&& f) {
#ifdef GAPCOVER_HAS_VECTOR_TEXT
  if (chosen_text_path() != text_path::plain) return f(vector_text{});
#endif
  return f(plain_text{});
}

}  // namespace gapcover
