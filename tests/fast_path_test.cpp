// The text's vector steps, each form against a plain oracle: where a token's digits end, the
// value of its digits, and the digits of numbers below 10^8.
#include "text/fast_path.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <random>
#include <string>

namespace gapcover {
namespace {

// What token_end() must give: the first byte of p[negative, 16) that is not a digit, or 15.
unsigned expected_token_end(const char* p, unsigned negative) {
  unsigned i = negative;
  while (i < 15 && static_cast<unsigned char>(p[i] - '0') < 10) ++i;
  return i;
}

// Calls f(path, name) for each family that this build and this processor have.
template <class F>
void for_each_path(F f) {
  for_each_text_family(f);
}

TEST(FastPath, RunsEveryFamilyThisProcessorHas) {
  // Says which families the tests cannot run here (valgrind, say, has no AVX-512).
  const std::string skipped = text_families_skipped();
  if (!skipped.empty()) GTEST_SKIP() << "no family " << skipped << " on this processor";
}

TEST(FastPath, FindsTheEndOfTheDigitsWhereverAByteStops) {
  // Every byte value at every place of a window of digits, with a sign in front or not.
  for_each_path([](auto path, const char* name) {
    for (const unsigned negative : {0u, 1u}) {
      for (unsigned at = 0; at < token_window; ++at) {
        for (unsigned byte = 0; byte < 256; ++byte) {
          char w[token_window];
          for (unsigned i = 0; i < token_window; ++i) w[i] = static_cast<char>('0' + (i * 7) % 10);
          if (negative) w[0] = '-';
          w[at] = static_cast<char>(byte);
          ASSERT_EQ(decltype(path)::scan::token_end(w, negative), expected_token_end(w, negative))
              << name << ": byte " << byte << " at " << at << ", negative " << negative;
        }
      }
    }
  });
}

TEST(FastPath, FindsTheEndOfTheDigitsInRandomWindows) {
  for_each_path([](auto path, const char* name) {
    std::mt19937 rng(20261220);
    for (int trial = 0; trial < 200000; ++trial) {
      char w[token_window];
      // Mostly digits, with bytes near them in value ('/' and ':') and any other now and then.
      for (char& c : w) {
        const unsigned r = rng() % 16;
        c = r < 12   ? static_cast<char>('0' + rng() % 10)
            : r < 13 ? '/'
            : r < 14 ? ':'
                     : static_cast<char>(rng());
      }
      const unsigned negative = rng() % 2;
      ASSERT_EQ(decltype(path)::scan::token_end(w, negative), expected_token_end(w, negative))
          << name << ", trial " << trial;
    }
  });
}

// The family's value of a window's digits against the digits' own: every length, a sign or
// not, all nines now and then, any bytes after.
template <class Value>
void read_the_value_of_the_digits(const char* name) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 100000; ++trial) {
    for (const unsigned negative : {0u, 1u}) {
      for (unsigned len = 1; negative + len <= 15 && len <= Value::max_digits; ++len) {
        // A sign or not, the digits (all nines now and then), then any bytes.
        char w[token_window];
        for (char& c : w) c = static_cast<char>(rng());
        if (negative) w[0] = '-';
        std::uint64_t expected = 0;
        for (unsigned i = 0; i < len; ++i) {
          const unsigned d = trial % 7 == 0 ? 9u : static_cast<unsigned>(rng() % 10);
          w[negative + i] = static_cast<char>('0' + d);
          expected = expected * 10 + d;
        }
        ASSERT_EQ(Value::value(w, negative, len), expected)
            << name << ": trial " << trial << ", negative " << negative << ", len " << len;
      }
    }
  }
}

TEST(FastPath, ReadsTheValueOfTheDigitsAtEveryLength) {
  // The families that read a window's digits in one step.
  for_each_path([](auto path, const char* name) {
    using family = decltype(path);
    if constexpr (requires { typename family::value; }) {
      read_the_value_of_the_digits<typename family::value>(name);
    }
  });
}

// The eight digits of v < 10^8 as eight_digits() lays them out, from to_chars.
std::uint64_t expected_digits(std::uint32_t v) {
  char text[9];
  const auto end = std::to_chars(text, text + sizeof text, v + 100000000u).ptr;
  EXPECT_EQ(end - text, 9);
  std::uint64_t d = 0;
  for (int i = 8; i >= 1; --i) d = (d << 8) | static_cast<unsigned>(text[i] - '0');
  return d;
}

TEST(FastPath, SpellsTheDigitsOfTwoNumbersAtOnce) {
  for_each_path([](auto path, const char* name) {
    std::vector<std::uint32_t> values = {0, 1, 9, 10, 99999999, 99999998, 50000000};
    for (std::uint32_t p = 10; p <= 10000000; p *= 10) {
      for (const std::uint32_t q : {p - 1, p, p + 1, 10 * p - 1}) values.push_back(q);
    }
    std::mt19937 rng(3);
    for (int i = 0; i < 200000; ++i)
      values.push_back(static_cast<std::uint32_t>(rng() % 100000000));
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::uint32_t a = values[i], b = values[values.size() - 1 - i];
      std::uint64_t da = 0, db = 0;
      decltype(path)::digits::two(a, b, da, db);
      ASSERT_EQ(da, expected_digits(a)) << name << ": " << a;
      ASSERT_EQ(db, expected_digits(b)) << name << ": " << b;
      using digits_of = typename decltype(path)::digits;
      if constexpr (requires(const digits_of& digits, const std::uint32_t* v, std::uint64_t* d) {
                      digits.four(v, d);
                    }) {
        const std::uint32_t four[4] = {a, b, values[(3 * i) % values.size()], values[i / 2]};
        std::uint64_t d[4];
        const digits_of digits;
        digits.four(four, d);
        for (int j = 0; j < 4; ++j)
          ASSERT_EQ(d[j], expected_digits(four[j])) << name << ": " << four[j];
      }
    }
  });
}

}  // namespace
}  // namespace gapcover
