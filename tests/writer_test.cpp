/*
 * Checks the integer formatters against std::to_chars, and the buffered writer against sinks held
 * in memory. Thin helpers turn each formatter's returned end pointer into a string, so that a
 * comparison covers both the bytes and the length. Pair formatting also depends on a globally
 * chosen text path, which the pair test switches before each round of comparisons. The writer
 * tests push far more text than their small buffer holds, so writes to the sink must happen
 * midway.
 */
#include "text/writer.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace gapcover {
namespace {

std::string expected_text(std::int64_t v) {
  // The longest int64 text has 20 characters, and to_chars adds no terminator, so its returned
  // pointer marks the end.
  char buf[24];
  return {buf, std::to_chars(buf, buf + sizeof buf, v).ptr};
}

std::string ours_u32(std::uint32_t v) {
  char buf[32];
  return {buf, format_u32(v, buf)};
}

std::string ours_i32(std::int32_t v) {
  char buf[32];
  return {buf, format_i32(v, buf)};
}

// 0, +-1, every power of ten and its neighbours, both bounds of int32 and 2^32 - 1.
std::vector<std::int64_t> boundaries() {
  std::vector<std::int64_t> v = {
      0,          1,          -1,        INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 1,
      4294967295, 4294967294, 2147483648};
  // p is 64 bits wide because the last step multiplies 1000000000 to 10000000000, past 32 bits,
  // before the loop ends.
  for (std::int64_t p = 10; p <= 1000000000; p *= 10) {
    for (const std::int64_t q : {p - 1, p, p + 1}) {
      v.push_back(q);
      v.push_back(-q);
    }
  }
  return v;
}

TEST(Writer, FormatsLikeToCharsAtEveryBoundary) {
  for (const std::int64_t v : boundaries()) {
    if (v >= 0 && v <= UINT32_MAX) {
      EXPECT_EQ(ours_u32(static_cast<std::uint32_t>(v)), expected_text(v));
    }
    if (v >= INT32_MIN && v <= INT32_MAX) {
      EXPECT_EQ(ours_i32(static_cast<std::int32_t>(v)), expected_text(v));
    }
  }
}

// What format_two writes for a and b: each value, with '-' first when minus, then a space.
std::string two_expected(std::uint32_t a, std::uint32_t b, bool minus) {
  // The sign is text, not arithmetic, so zero with minus is expected as "-0 ".
  const std::string sign = minus ? "-" : "";
  return sign + expected_text(a) + " " + sign + expected_text(b) + " ";
}

// The same with ours, on the path chosen.
std::string ours_two(std::uint32_t a, std::uint32_t b, bool minus) {
  char buf[64];
  // Only the type of path matters here: it becomes the template argument. The string copies the
  // bytes before buf goes out of scope.
  return on_text_path([&](auto path) {
    using text = decltype(path);
    return std::string(buf,
                       minus ? format_two<text, true>(a, b, buf) : format_two<text>(a, b, buf));
  });
}

TEST(Writer, FormatsPairsLikeToChars) {
  // A failed ASSERT returns from this lambda only, so the remaining paths still run and the
  // default is restored.
  testing::on_every_text_path([&](text_path path) {
    std::vector<std::uint32_t> values;
    for (const std::int64_t v : boundaries()) {
      if (v >= 0 && v <= UINT32_MAX) values.push_back(static_cast<std::uint32_t>(v));
    }
    for (const std::uint32_t a : values) {
      for (const std::uint32_t b : values) {
        ASSERT_EQ(ours_two(a, b, false), two_expected(a, b, false))
            << a << " " << b << ", path " << static_cast<int>(path);
        ASSERT_EQ(ours_two(a, b, true), two_expected(a, b, true))
            << a << " " << b << ", path " << static_cast<int>(path);
      }
    }
    std::mt19937 rng(5);
    for (int i = 0; i < 100000; ++i) {
      // A shift of 28, for instance, leaves 0 to 15, so short numbers turn up as well as ten-digit
      // ones.
      const auto a = static_cast<std::uint32_t>(rng() >> (rng() % 32));
      const auto b = static_cast<std::uint32_t>(rng() >> (rng() % 32));
      ASSERT_EQ(ours_two(a, b, i % 2 == 0), two_expected(a, b, i % 2 == 0))
          << a << " " << b << ", path " << static_cast<int>(path);
    }
  });
}

TEST(Writer, FormatsLikeToCharsOnRandomValues) {
  std::mt19937 rng(99);
  for (int i = 0; i < 200000; ++i) {
    const auto u = static_cast<std::uint32_t>(rng() >> (rng() % 32));  // all lengths alike
    ASSERT_EQ(ours_u32(u), expected_text(u));
    const auto s = static_cast<std::int32_t>(rng());
    ASSERT_EQ(ours_i32(s), expected_text(s));
  }
}

// Every 32-bit value, alone and in pairs: minutes of processor time, so run on demand with
// --gtest_also_run_disabled_tests.
TEST(Writer, DISABLED_FormatsEveryUnsigned32BitValueLikeToChars) {
  // v needs 64 bits: a 32-bit counter would wrap to 0 and never exceed UINT32_MAX.
  for (std::uint64_t v = 0; v <= UINT32_MAX; ++v) {
    if (v % 4 == 0) {
      // b falls as a rises, so short numbers meet long ones: v = 8 pairs 8 with 4294967287.
      const auto a = static_cast<std::uint32_t>(v), b = static_cast<std::uint32_t>(UINT32_MAX - v);
      ASSERT_EQ(ours_two(a, b, false), two_expected(a, b, false)) << v;
    }
    char a[32], b[32];
    const char* end = format_u32(static_cast<std::uint32_t>(v), a);
    const auto r = std::to_chars(b, b + sizeof b, static_cast<std::uint32_t>(v));
    ASSERT_EQ(std::string_view(a, end), std::string_view(b, r.ptr)) << v;
  }
}

// Formats v with format into w's room, followed by the byte `after`.
template <class Format, class Value>
void put(writer& w, Format format, Value v, char after) {
  char* p = w.reserve(1 + format_room + 1);
  p = format(v, p);
  *p++ = after;
  // commit takes the end of the bytes written, which may lie short of the room reserved.
  w.commit(p);
}

TEST(Writer, BuffersAndFlushes) {
  testing::string_sink sink;
  char buf[32];
  writer w(sink.sink(), buf, sizeof buf);
  // Each number takes 12 bytes with its space, so 251 bytes in all pass through a 32-byte buffer.
  for (int i = 0; i < 20; ++i) put(w, format_i32, -2147483647 + i, ' ');
  put(w, format_u32, std::uint32_t{4294967295}, '\n');
  EXPECT_TRUE(w.flush());
  std::string expected;
  for (int i = 0; i < 20; ++i) expected += std::to_string(-2147483647 + i) + " ";
  EXPECT_EQ(sink.text, expected + "4294967295\n");
}

TEST(Writer, StopsAtTheFirstFailedWrite) {
  struct failing {
    int calls = 0;
    static ssize_t write(void* ctx, const char*, std::size_t) {
      ++static_cast<failing*>(ctx)->calls;
      errno = ENOSPC;
      return -1;
    }
  } state;
  char buf[32];
  writer w({&failing::write, &state}, buf, sizeof buf);
  for (std::uint32_t i = 0; i < 100; ++i) put(w, format_u32, i, ' ');
  EXPECT_FALSE(w.flush());
  EXPECT_EQ(w.error(), ENOSPC);
  // The 290 bytes overflow the buffer many times, yet one call is expected: after a failure,
  // neither later puts nor flush may reach the sink again.
  EXPECT_EQ(state.calls, 1);
}

}  // namespace
}  // namespace gapcover
