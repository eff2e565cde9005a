#include "text/block_parser.hpp"

#include "text/reader.hpp"

namespace gapcover {

namespace {

template <class Text>
block_scan parse_block_with(const char* p, std::size_t size, std::int32_t* out) {
  std::size_t count = 0;
  std::size_t i = 0;
  std::size_t last_end = 0;
  for (;;) {
    while (i < size && reader::white_space(p[i])) ++i;
    if (i >= size) return {count, size, last_end};
    std::size_t end = reader::parse_token<Text>(p + i, out[count]);
    if (end == 0 && (end = reader::parse_whole_token(p + i, out[count])) == 0)
      return {count, i, last_end};
    ++count;
    last_end = i + end;
    // The byte after a number is white space: the next number most likely starts after it.
    i = last_end + 1;
  }
}

#ifdef GAPCOVER_HAS_WIDE_TEXT
// The wide path's form, compiled for AVX2 with everything it calls inlined; only for a
// processor that has it.
[[gnu::target("avx2"), gnu::flatten]] block_scan parse_block_wide(const char* p, std::size_t size,
                                                                  std::int32_t* out) {
  return parse_block_with<wide_text>(p, size, out);
}
#endif

}  // namespace

block_scan parse_block(const char* p, std::size_t size, std::int32_t* out) {
#ifdef GAPCOVER_HAS_WIDE_TEXT
  if (chosen_text_path() == text_path::wide) return parse_block_wide(p, size, out);
#endif
  return on_text_path([&](auto path) { return parse_block_with<decltype(path)>(p, size, out); });
}

std::size_t end_of_token(const char* p, std::size_t size, std::size_t k) {
  std::size_t i = 0;
  for (; k > 0; --k) {
    while (i < size && reader::white_space(p[i])) ++i;
    while (i < size && !reader::white_space(p[i])) ++i;
  }
  return i;
}

}  // namespace gapcover
