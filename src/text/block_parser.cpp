#include "text/block_parser.hpp"

#include "text/fast_path.hpp"
#include "text/reader.hpp"

namespace gapcover {

block_scan parse_block(const char* p, std::size_t size, std::int32_t* out) {
  return chosen_kernels().parse_block(p, size, out);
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
