// Differential fuzz target: gapcover's reader, on each path of its vector steps, against the
// standard library's extraction of an int32 from a stream in the classic locale, and the block
// parser of each family against the plain one's. Any difference in a value, in which read
// fails first or in how far the input was consumed, or in where a block stops, aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "standard_reads.hpp"
#include "test_support.hpp"
#include "text/block_parser.hpp"
#include "text/fast_path.hpp"
#include "text/reader.hpp"

namespace {

// Raw bytes rarely spell long numbers; mapped onto this alphabet they do, with boundary
// values, every white space, signs and a few bytes that stop a number.
constexpr char kAlphabet[] =
    "0123456789012345678901234567890123456789+-+- \t\n\v\f\r   xe.\x80\xff";

using gapcover::testing::read_record;
using gapcover::testing::reads_after_failure;

[[noreturn]] void diverge(const std::string& input, std::size_t read, const char* what,
                          std::int64_t ours, std::int64_t theirs) {
  std::fprintf(stderr, "read %zu of \"%s\": %s differs: ours %lld, standard %lld\n", read,
               input.c_str(), what, static_cast<long long>(ours), static_cast<long long>(theirs));
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses: bit 0 the alphabet, bits 1-3 the refill size, bits 4-6 the
  // buffer's size, bit 7 batch reads.
  const std::uint8_t mode = data[0];
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  if (mode & 1) {
    for (char& c : input) c = kAlphabet[static_cast<std::uint8_t>(c) % (sizeof kAlphabet - 1)];
  }
  static constexpr std::size_t kSizes[] = {1, 2, 3, 7, 16, 17, 64, 4096};
  const std::size_t chunk = kSizes[(mode >> 1) & 7];
  const std::size_t cap = kSizes[(mode >> 4) & 7];
  const bool batches = (mode & 0x80) != 0;

  const std::vector<read_record> standard = gapcover::testing::standard_reads(input);

  // Every path of the text's vector steps reads as the standard does.
  for (const gapcover::text_path path : gapcover::text_paths()) {
    gapcover::use_text_path(path);
    std::vector<read_record> ours;  // consumed is -1 inside a batch, which does not tell
    gapcover::testing::memory_source src{input, chunk};
    std::vector<char> buf(cap);
    gapcover::reader r(src.source(), buf.data(), buf.size());
    int after = 0;
    while (after <= reads_after_failure) {
      if (batches && after == 0) {
        std::int32_t values[5];
        const std::size_t got = r.next_batch(values, 1 + ours.size() % 5);
        for (std::size_t i = 0; i < got; ++i) {
          const bool last = i + 1 == got;
          ours.push_back({values[i], false, last ? static_cast<std::int64_t>(r.consumed()) : -1});
        }
      }
      const gapcover::read_result got = r.next();
      const bool failed = got.status != gapcover::read_status::ok;
      ours.push_back({got.value, failed, static_cast<std::int64_t>(r.consumed())});
      if (failed) ++after;
    }

    // Both stop at the same point if they agree, so a difference in length shows as a value.
    for (std::size_t i = 0; i < ours.size() && i < standard.size(); ++i) {
      if (ours[i].value != standard[i].value) {
        diverge(input, i, "value", ours[i].value, standard[i].value);
      }
      if (ours[i].failed != standard[i].failed) {
        diverge(input, i, "failure", ours[i].failed, standard[i].failed);
      }
      if (ours[i].consumed >= 0 && ours[i].consumed != standard[i].consumed) {
        diverge(input, i, "bytes consumed", ours[i].consumed, standard[i].consumed);
      }
    }
    if (ours.size() != standard.size()) {
      diverge(input, 0, "number of reads", static_cast<std::int64_t>(ours.size()),
              static_cast<std::int64_t>(standard.size()));
    }
  }

  // The block parser of every family takes what the plain family's does: the same values,
  // stop and last end, the input as one block followed by its padding.
  std::string block = input;
  block.append(gapcover::block_padding, ' ');
  std::vector<std::int32_t> plain(input.size() / 2 + 1), values(input.size() / 2 + 1);
  gapcover::use_text_path(gapcover::text_path::plain);
  const gapcover::block_scan expected =
      gapcover::parse_block(block.data(), input.size(), plain.data());
  for (const gapcover::text_path path : gapcover::text_paths()) {
    gapcover::use_text_path(path);
    const gapcover::block_scan got =
        gapcover::parse_block(block.data(), input.size(), values.data());
    if (got.values != expected.values)
      diverge(input, 0, "block values", static_cast<std::int64_t>(got.values),
              static_cast<std::int64_t>(expected.values));
    if (got.stop != expected.stop)
      diverge(input, 0, "block stop", static_cast<std::int64_t>(got.stop),
              static_cast<std::int64_t>(expected.stop));
    if (got.last_end != expected.last_end)
      diverge(input, 0, "block last end", static_cast<std::int64_t>(got.last_end),
              static_cast<std::int64_t>(expected.last_end));
    for (std::size_t i = 0; i < got.values; ++i) {
      if (values[i] != plain[i]) diverge(input, i, "block value", values[i], plain[i]);
    }
  }
  return 0;
}
