// Which form of the text's vector steps runs: the plain one, the processor's own, or on
// x86-64 processors that have AVX2 or AVX-512 a wider one. Every build has the plain form;
// the default is the fastest that this build and this processor have. The choice never
// changes a byte, and the tests run every form to show it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <span>

#include "sys/fast_paths.hpp"
#include "text/block_parser.hpp"
#include "text/plain_text.hpp"
#include "totals/running_totals.hpp"
#include "totals/transfer.hpp"

// The one place that says which forms this build has: one vector form where the base
// instruction set has one, and on x86-64 the AVX2 and AVX-512 forms beside it.
#if defined(__SSE2__)
#include "text/sse2_text.hpp"
#define GAPCOVER_HAS_VECTOR_TEXT 1
#elif defined(__ARM_NEON)
#include "text/neon_text.hpp"
#define GAPCOVER_HAS_VECTOR_TEXT 1
#endif
#if defined(__x86_64__) && defined(GAPCOVER_HAS_VECTOR_TEXT)
#include "text/avx2_text.hpp"
#include "text/avx512_text.hpp"
#define GAPCOVER_HAS_WIDE_TEXT 1
#endif

namespace gapcover {

enum class text_path : unsigned char {
  plain,    // integer arithmetic only
  vector,   // SSE2 on x86-64, NEON on aarch64
  wide,     // for processors with AVX2 (and BMI1, BMI2, which every one of them has): a
            // token's digits read in one step, and the digits of four numbers formed at once
  wide512,  // for processors with AVX-512 (BW, VL, VBMI, VBMI2): eight numbers' text at once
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
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
      __builtin_cpu_supports("bmi2")) {
    widest = text_path::wide;
  }
  if (widest == text_path::wide && __builtin_cpu_supports("avx512f") &&
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
      __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt")) {
    widest = text_path::wide512;
  }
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
  static constexpr text_path all[] = {text_path::plain, text_path::vector, text_path::wide,
                                      text_path::wide512};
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

// For the tests, which run every family against the plain one: calls f(family{}, name) for
// each family that this build and this processor have, the plain one first.
template <class F>
void for_each_text_family(F&& f) {
  f(plain_text{}, "plain");
#ifdef GAPCOVER_HAS_VECTOR_TEXT
  f(vector_text{}, "vector");
#endif
#ifdef GAPCOVER_HAS_WIDE_TEXT
  if (text_paths().back() >= text_path::wide) f(wide_text{}, "wide");
  if (text_paths().back() >= text_path::wide512) f(wide512_text{}, "wide512");
#endif
}

// The families this build has that this processor cannot run, with what they need; empty
// when none.
inline const char* text_families_skipped() {
#ifdef GAPCOVER_HAS_WIDE_TEXT
  if (text_paths().back() < text_path::wide && fast_paths) {
    return "wide (AVX2 with BMI1 and BMI2), wide512 (AVX-512)";
  }
  if (text_paths().back() < text_path::wide512 && fast_paths) {
    return "wide512 (AVX-512 with BW, VL, VBMI and VBMI2)";
  }
#endif
  return "";
}

// The kernels of the chosen family (text/kernels.hpp), called once a block or a span.
struct text_kernels {
  block_scan (*parse_block)(const char* p, std::size_t size, std::int32_t* out);
  char* (*format_coordinates)(std::span<const std::int32_t> span, std::size_t split, char* p);
  char* (*format_totals)(running_totals& totals, std::span<const std::int32_t> span, char* p);
  gaps_walk walk_gaps;
};
const text_kernels& chosen_kernels();

// For the reader's steps, token by token: calls f(plain_text{}) on the plain path, else
// f(vector_text{}), and returns what it returns. Called once a token or a batch.
template <class F>
decltype(auto) on_text_path(F&& f) {
#ifdef GAPCOVER_HAS_VECTOR_TEXT
  if (chosen_text_path() != text_path::plain) return f(vector_text{});
#endif
  return f(plain_text{});
}

}  // namespace gapcover
