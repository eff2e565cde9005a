/*
 * Checks the integer reader against standard stream extraction and then its more detailed reports.
 * A memory_source feeds the text to a reader over a buffer of chosen size, and our_reads turns
 * each next() into a record of value, failure flag and bytes consumed; the list must equal the one
 * oracle_reads gives. Fixed rows, random inputs, one-byte feeding and shifted refills share that
 * comparison. The failure kind, the offending byte, the kept token and a source's error number are
 * asserted directly on a reader.
 */
#include "text/reader.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "standard_reads.hpp"
#include "test_support.hpp"

namespace gapcover {
namespace {

using testing::memory_source;

using testing::read_record;
using testing::reads_after_failure;

std::vector<read_record> oracle_reads(const std::string& input) {
  return testing::standard_reads(input);
}

// The same reads with ours, from a source that serves the input as `src` says.
std::vector<read_record> our_reads(memory_source src, std::size_t cap) {
  std::vector<char> buf(cap);
  reader r(src.source(), buf.data(), buf.size());
  std::vector<read_record> records;
  // Only failed reads are counted, so the list holds the good reads and then reads_after_failure +
  // 1 failed ones. For "4 20" that is 4, 20 and the failures at the end, which shows that value
  // and position also agree after the first failure.
  for (int after = 0; after <= reads_after_failure;) {
    const read_result got = r.next();
    const bool failed = got.status != read_status::ok;
    records.push_back({got.value, failed, static_cast<std::int64_t>(r.consumed())});
    if (failed) ++after;
  }
  return records;
}

std::vector<read_record> our_reads(const std::string& input) {
  return our_reads(memory_source{input}, 4096);
}

// Random inputs built to reach every branch of extraction: all white space kinds, signs,
// leading zeros, values at and past both bounds, stray and high bytes, input ending mid-number.
std::string random_input(std::mt19937& rng) {
  // Built once and shared by all calls. The NUL piece needs the count constructor, since a "\0"
  // literal would convert to an empty string.
  static const std::vector<std::string> pieces = {" ",
                                                  "\t",
                                                  "\n",
                                                  "\v",
                                                  "\f",
                                                  "\r",
                                                  "  \n\t ",
                                                  "+",
                                                  "-",
                                                  "0",
                                                  "00000",
                                                  "7",
                                                  "42",
                                                  "123456789",
                                                  "2147483647",
                                                  "2147483648",
                                                  "-2147483648",
                                                  "-2147483649",
                                                  "4294967296",
                                                  "99999999999999999999999",
                                                  "1000000000",
                                                  "999999999",
                                                  "x",
                                                  ".",
                                                  "e",
                                                  "0x1f",
                                                  std::string(1, '\0'),
                                                  "\x80",
                                                  "\xff",
                                                  "\xc3\xa9",
                                                  "--",
                                                  "+-",
                                                  "1,000"};
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  std::uniform_int_distribution<int> count(0, 12);
  std::uniform_int_distribution<int> digit('0', '9');
  std::string s;
  for (int i = count(rng); i > 0; --i) {
    s += pieces[piece(rng)];
    // About one piece in four gets 0 to 13 more digits, which can carry a number over a bound:
    // "2147483647" followed by a 5 becomes 21474836475.
    if (rng() % 4 == 0) {
      for (int d = static_cast<int>(rng() % 14); d > 0; --d) s += static_cast<char>(digit(rng));
    }
    // About a third of the pieces run into the next one, so "-" and "42" can meet as "-42", and
    // "7" and "x" as "7x".
    if (rng() % 3 != 0) s += " ";
  }
  return s;
}

TEST(Reader, ReadsLikeTheStandardExtraction) {
  testing::on_every_text_path([&](text_path path) {
    struct row {
      const char* name;
      std::string input;
    };
    // The NUL row passes its length, 5, because a string built from the bare literal would end at
    // the NUL and hold just "1 ".
    const std::vector<row> rows = {
        {"empty", ""},
        {"white space only", " \t\n\v\f\r"},
        {"plain numbers", "4 20 1 11 10"},
        {"signs", "+5 -7 +0 -0"},
        {"leading zeros", "0007 -0000000000002147483648 000000000000"},
        {"letter after a number stays", "7x 9"},
        {"minus between numbers", "5-3"},
        {"sign alone at end", "12 -"},
        {"sign then letter", "- 5"},
        {"two signs", "+-5"},
        {"just above the bound", "2147483648 1"},
        {"just below the bound", "-2147483649 1"},
        {"the bounds", "2147483647 -2147483648"},
        {"far out of range", "123456789012345678901234567890 1"},
        {"hex is not read", "0x10"},
        {"fraction stops", "3.5"},
        {"NUL byte", std::string("1 \0 2", 5)},
        {"high byte", "1 \xff 2"},
        {"number at end of input", "1 2"},
    };
    for (const row& r : rows) {
      EXPECT_EQ(our_reads(r.input), oracle_reads(r.input))
          << r.name << ", path " << static_cast<int>(path);
    }
  });
}

TEST(Reader, ReportsWhatFailed) {
  struct row {
    const char* name;
    std::string input;
    read_status status;
    std::int32_t value;
    int found;
    std::string token;
  };
  // An offending byte is expected as a value from 0 to 255, so "\x80" is found as 128 even where
  // char is signed. Out of range values are clamped to the nearer bound, and their token keeps its
  // sign and leading zeros.
  const std::vector<row> rows = {
      {"end of input", "  ", read_status::not_a_number, 0, found_end_of_input, ""},
      {"letter", " x", read_status::not_a_number, 0, 'x', ""},
      {"sign then end", "-", read_status::not_a_number, 0, found_end_of_input, "-"},
      {"high byte", "\x80", read_status::not_a_number, 0, 0x80, ""},
      {"above", "+02147483648", read_status::out_of_range, INT32_MAX, 0, "+02147483648"},
      {"below", "-2147483649", read_status::out_of_range, INT32_MIN, 0, "-2147483649"},
  };
  for (const row& r : rows) {
    memory_source src{r.input};
    // Eight bytes are fewer than the 12 of "+02147483648", so that token spans a refill and its
    // text has to outlive the buffer's earlier contents.
    char buf[8];
    reader rd(src.source(), buf, sizeof buf);
    const read_result got = rd.next();
    EXPECT_EQ(got.status, r.status) << r.name;
    EXPECT_EQ(got.value, r.value) << r.name;
    // Each failure kind has its own detail to compare: the byte found when there was no number,
    // the token when the number did not fit.
    if (r.status == read_status::not_a_number) {
      EXPECT_EQ(rd.found(), r.found) << r.name;
    } else {
      EXPECT_EQ(rd.token(), r.token) << r.name;
    }
    EXPECT_EQ(rd.next().status, read_status::failed_before) << r.name;
  }
}

TEST(Reader, KeepsTheTokenCutToItsLimit) {
  const std::string digits(100, '9');
  memory_source src{digits};
  char buf[16];
  reader r(src.source(), buf, sizeof buf);
  EXPECT_EQ(r.next().status, read_status::out_of_range);
  // The text stops at kept_token_chars, while the length and the consumed count still cover all
  // 100 digits, more than the 16-byte buffer holds at once.
  EXPECT_EQ(r.token(), digits.substr(0, kept_token_chars));
  EXPECT_EQ(r.token_length(), digits.size());
  EXPECT_EQ(r.consumed(), digits.size());
}

TEST(Reader, KeepsTheTextOfAGoodTokenWhenAsked) {
  const std::string input = " -0005 6";
  memory_source src{input};
  char buf[64];
  reader r(src.source(), buf, sizeof buf);
  // This call, unlike a plain next(), is the one asked to keep the text of a good token. The text
  // starts after the skipped space and keeps the zeros, so -5 comes with "-0005".
  const read_result got = r.next_keeping_text();
  EXPECT_EQ(got.status, read_status::ok);
  EXPECT_EQ(got.value, -5);
  EXPECT_EQ(r.token(), "-0005");
}

TEST(Reader, MatchesTheStandardExtractionOnRandomInputs) {
  testing::on_every_text_path([&](text_path path) {
    // Seeding inside the lambda gives every path the same 20000 inputs, and the fixed seed makes a
    // failure repeatable.
    std::mt19937 rng(20261220);
    for (int i = 0; i < 20000; ++i) {
      const std::string input = random_input(rng);
      ASSERT_EQ(our_reads(input), oracle_reads(input))
          << "input: \"" << input << "\", path " << static_cast<int>(path);
    }
  });
}

TEST(Reader, MatchesWhenFedOneByteAtATime) {
  testing::on_every_text_path([&](text_path path) {
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) {
      const std::string input = random_input(rng);
      memory_source src{input, 1};
      // With a one-byte buffer over a one-byte source, each character needs its own refill, so the
      // sign and the digits read so far must carry over.
      ASSERT_EQ(our_reads(src, 1), oracle_reads(input))
          << "input: \"" << input << "\", path " << static_cast<int>(path);
    }
  });
}

TEST(Reader, MatchesWithARefillEndingAtEveryPosition) {
  testing::on_every_text_path([&](text_path path) {
    const std::vector<std::string> inputs = {
        "3 -2147483648 2147483647 0007", "12 +42 99999999999 5", "1 -2147483649", "-+ 1",
        "  \t\n 123456789 987654321x",
    };
    for (const std::string& input : inputs) {
      const auto expected = oracle_reads(input);
      // Splits run from 1 to size - 1, since a cut at either end would divide nothing. The 64-byte
      // buffer is longer than each input, so a full buffer adds no cut of its own.
      for (std::size_t split = 1; split < input.size(); ++split) {
        memory_source src{input, static_cast<std::size_t>(-1), split};
        ASSERT_EQ(our_reads(src, 64), expected) << "input \"" << input << "\" split at " << split
                                                << ", path " << static_cast<int>(path);
      }
    }
  });
}

TEST(Reader, ReportsASourceError) {
  struct failing_source {
    int calls = 0;
    static ssize_t read(void* ctx, char* buf, std::size_t) {
      // The first call delivers '4' and later ones fail. The reader can't know that 4 is the whole
      // number until it sees what follows, so next() has to read again and answers io_error rather
      // than ok.
      if (static_cast<failing_source*>(ctx)->calls++ == 0) {
        buf[0] = '4';
        return 1;
      }
      errno = EIO;
      return -1;
    }
  } state;
  char buf[4];
  reader r({&failing_source::read, &state}, buf, sizeof buf);
  const read_result got = r.next();
  EXPECT_EQ(got.status, read_status::io_error);
  EXPECT_EQ(r.error(), EIO);
}

}  // namespace
}  // namespace gapcover
