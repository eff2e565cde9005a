// Which form of the text's vector steps runs: the plain one, or the processor's own. Every
// build has the plain form; the default is the fastest this build has. The choice never
// changes a byte, and the tests run every form to show it.
#pragma once

#include <atomic>
#include <span>

#include "text/digits.hpp"
#include "text/token_end.hpp"

namespace gapcover {

enum class text_path : unsigned char {
  plain,   // integer arithmetic only
  vector,  // SSE2 on x86-64, NEON on aarch64
};

// The steps of each path, by the names reader, block parser and formatting use.
struct plain_text {
  using scan = scalar_token_end;
  using digits = scalar_digits;
};
#if defined(GAPCOVER_HAS_VECTOR_TOKEN_END) && defined(GAPCOVER_HAS_VECTOR_DIGITS) && \
    !defined(GAPCOVER_NO_FAST_PATHS)
#define GAPCOVER_HAS_VECTOR_TEXT 1
struct vector_text {
  using scan = vector_token_end;
  using digits = vector_digits;
};
#endif

namespace detail {
#ifdef GAPCOVER_HAS_VECTOR_TEXT
inline std::atomic<text_path> chosen_text_path{text_path::vector};
#endif
}  // namespace detail

// The paths this build has, the default last.
inline std::span<const text_path> text_paths() {
#ifdef GAPCOVER_HAS_VECTOR_TEXT
  static constexpr text_path all[] = {text_path::plain, text_path::vector};
#else
  static constexpr text_path all[] = {text_path::plain};
#endif
  return all;
}

// For the tests: runs from now on take path p, one of text_paths(). Call it while no run
// is under way.
inline void use_text_path([[maybe_unused]] text_path p) {
#ifdef GAPCOVER_HAS_VECTOR_TEXT
  detail::chosen_text_path.store(p, std::memory_order_relaxed);
#endif
}

// Calls f(plain_text{}) or f(vector_text{}), as the path chosen is, and returns what it
// returns. Called once a block or a batch, so that the choice costs nothing a value.
template <class F>
decltype(auto) on_text_path(F&& f) {
#ifdef GAPCOVER_HAS_VECTOR_TEXT
  if (detail::chosen_text_path.load(std::memory_order_relaxed) == text_path::vector) {
    return f(vector_text{});
  }
#endif
  return f(plain_text{});
}

}  // namespace gapcover
