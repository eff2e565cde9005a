// The block parser of every family against the plain one's, value for value: where it stops,
// the last end and every value, with tokens at every offset of a step and of the block's end,
// every digit count, the bounds of the range, leading zeros and '+', every kind of token
// that is not clean, and a block whose padding ends at an unmapped page.
#include "text/block_parser.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "text/fast_path.hpp"

namespace gapcover {
namespace {

// The tokens a block may hold: clean ones of every kind, and ones the block parser stops at.
std::vector<std::string> tokens() {
  std::vector<std::string> t = {"0",
                                "-0",
                                "7",
                                "-7",
                                "+7",
                                "+0",
                                "-",
                                "+",
                                "--5",
                                "5-",
                                "+-5",
                                "1a",
                                "x",
                                "1.5",
                                "-x",
                                "2147483647",
                                "-2147483648",
                                "2147483648",
                                "-2147483649",
                                "+2147483647",
                                "4294967296",
                                "99999999999",
                                "000000000000000000000123",
                                "-00000000000042",
                                "+000000000009",
                                "00000000000000000000",
                                "0000000002147483647",
                                "0000000002147483648",
                                std::string("1\x80"),
                                std::string(1, '\0')};
  std::uint64_t p = 1;
  for (int k = 1; k <= 10; ++k) {
    p *= 10;
    for (const std::uint64_t v : {p - 1, p}) {
      t.push_back(std::to_string(v));
      t.push_back(std::to_string(v).insert(0, 1, '-'));
    }
  }
  std::mt19937 rng(5);
  for (int digits = 1; digits <= 20; ++digits) {
    std::string d;
    for (int i = 0; i < digits; ++i) d.push_back(static_cast<char>('0' + rng() % 10));
    t.push_back(d);
    t.push_back(std::string(d).insert(0, 1, '-'));
    t.push_back(std::string(static_cast<std::size_t>(digits), '0') + "5");
  }
  return t;
}

const char* const kBlanks[] = {" ", "\t", "\n", "\v", "\f", "\r", "  ", " \n ", "\r\n"};

struct parsed {
  block_scan scan;
  std::vector<std::int32_t> values;
};

// Memory that ends at an unmapped page, for the blocks: kept for the whole test program.
char* before_guard(std::size_t bytes) {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  static constexpr std::size_t kPages = 8;
  static char* const end = [] {
    void* const m = ::mmap(nullptr, (kPages + 1) * page, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return static_cast<char*>(nullptr);
    char* const guard = static_cast<char*>(m) + kPages * page;
    ::mprotect(guard, page, PROT_NONE);
    return guard;
  }();
  return end != nullptr && bytes <= kPages * page ? end - bytes : nullptr;
}

// parse_block() of text on the family `path`, the text followed by its white space padding,
// ending `room` bytes before an unmapped page.
parsed parse_on(text_path path, const std::string& text, std::size_t room = 0) {
  char* const p = before_guard(room + block_padding + text.size());
  EXPECT_NE(p, nullptr);
  std::memcpy(p, text.data(), text.size());
  std::memset(p + text.size(), ' ', block_padding + room);
  use_text_path(path);
  parsed r;
  r.values.resize(text.size() / 2 + 1);
  r.scan = parse_block(p, text.size(), r.values.data());
  r.values.resize(r.scan.values);
  use_text_path(text_paths().back());
  return r;
}

void expect_same_on_every_family(const std::string& text, const std::string& what) {
  const parsed plain = parse_on(text_path::plain, text);
  for (const text_path path : text_paths()) {
    for (const std::size_t room : {std::size_t{0}, std::size_t{37}}) {
      const parsed got = parse_on(path, text, room);
      ASSERT_EQ(got.scan.values, plain.scan.values) << what << ", family " << int(path);
      ASSERT_EQ(got.scan.stop, plain.scan.stop) << what << ", family " << int(path);
      ASSERT_EQ(got.scan.last_end, plain.scan.last_end) << what << ", family " << int(path);
      ASSERT_EQ(got.values, plain.values) << what << ", family " << int(path);
    }
  }
}

TEST(BlockParser, TakesWhatThePlainFamilyTakesWithATokenAtEveryOffset) {
  // Each token after clean ones that put it at every offset of two 64-byte steps, followed by
  // clean ones, or by the block's end.
  const std::vector<std::string> all = tokens();
  std::mt19937 rng(17);
  for (std::size_t k = 0; k < all.size(); ++k) {
    for (std::size_t offset = 0; offset < 140; ++offset) {
      std::string text;
      while (text.size() < offset) {
        const std::string clean = std::to_string(static_cast<std::int32_t>(rng()) >> (rng() % 31));
        text += text.size() + clean.size() + 1 <= offset ? clean : std::string();
        text += kBlanks[rng() % std::size(kBlanks)][0];
      }
      text.resize(offset, ' ');
      text += all[k];
      const std::string ended = text;
      for (int i = 0; i < 12; ++i) {
        text += ' ';
        text += std::to_string(static_cast<std::int32_t>(rng()));
      }
      text += kBlanks[rng() % std::size(kBlanks)];
      expect_same_on_every_family(text, "token '" + all[k] + "' at " + std::to_string(offset));
      expect_same_on_every_family(
          ended, "token '" + all[k] + "' ending the block at " + std::to_string(offset));
    }
  }
}

TEST(BlockParser, TakesWhatThePlainFamilyTakesOnRandomBlocks) {
  // Blocks of a few hundred bytes: mostly clean tokens with every kind of white space between,
  // an odd one now and then, at any length.
  const std::vector<std::string> all = tokens();
  std::mt19937 rng(23);
  for (int trial = 0; trial < 20000; ++trial) {
    std::string text;
    const std::size_t size = rng() % 600;
    while (text.size() < size) {
      const auto r = static_cast<unsigned>(rng() % 64);
      text += r == 0   ? all[rng() % all.size()]
              : r < 32 ? std::to_string(static_cast<std::int32_t>(rng()))
                       : std::to_string(rng() % 1000000);
      const auto gap = static_cast<unsigned>(rng() % 8 == 0 ? rng() % 70 : 1);
      for (unsigned g = 0; g < gap; ++g) text += kBlanks[rng() % 6];
    }
    if (rng() % 2 == 0 && !text.empty()) text.pop_back();
    expect_same_on_every_family(text, "trial " + std::to_string(trial));
  }
}

TEST(BlockParser, FindsTheEndOfTheKthTokenAsAByteByByteWalkDoes) {
  // Texts of every byte value, white space of every kind and runs of it at every offset of a
  // word: the offset past the k-th token, against a walk of one byte at a time.
  const auto walk = [](const std::string& t, std::size_t k) {
    std::size_t i = 0;
    const auto white = [&](std::size_t j) { return t[j] == ' ' || (t[j] >= '\t' && t[j] <= '\r'); };
    for (; k > 0; --k) {
      while (i < t.size() && white(i)) ++i;
      while (i < t.size() && !white(i)) ++i;
    }
    return i;
  };
  const std::string bytes = std::string(" \t\n\v\f\r", 6) + "\x08\x0e\x1f!09+-\x7f\x80\x89\xa0\xff";
  std::mt19937 rng(29);
  for (int trial = 0; trial < 20000; ++trial) {
    std::string text;
    const std::size_t size = rng() % 80;
    // Mostly tokens and blanks, now and then any of the bytes that look like either.
    while (text.size() < size) {
      const std::size_t run = 1 + rng() % 6;
      const bool blank = rng() % 2 == 0;
      for (std::size_t j = 0; j < run; ++j) {
        text += rng() % 4 == 0 ? bytes[rng() % bytes.size()]
                : blank        ? kBlanks[rng() % 6][0]
                               : static_cast<char>('0' + rng() % 10);
      }
    }
    for (std::size_t k = 1; k <= text.size() / 2 + 2; ++k) {
      ASSERT_EQ(end_of_token(text.data(), text.size(), k), walk(text, k))
          << "trial " << trial << ", k " << k;
    }
  }
}

}  // namespace
}  // namespace gapcover
