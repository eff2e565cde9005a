#include "sys/table.hpp"

#include <sys/mman.h>

#include <limits>

#include "sys/fast_paths.hpp"
#include "sys/memory.hpp"

namespace gapcover {

namespace {

// Huge pages are asked for only from this size up: a small table would pay for zeroing a
// whole 2 MiB page that it never fills, which a run of a thousand coordinates notices.
constexpr std::size_t kHugePagesFrom = std::size_t{4} << 20;

std::size_t bytes_for(std::size_t count) {
  return page_rounded(count * sizeof(std::int32_t));
}

}  // namespace

int_table::~int_table() {
  release();
}

void int_table::release() {
  if (data_ != nullptr) ::munmap(data_, bytes_for(capacity_));
  data_ = nullptr;
  size_ = capacity_ = 0;
}

bool int_table::reserve(std::size_t count) {
  if (count <= capacity_) return true;
  if (count > std::numeric_limits<std::size_t>::max() / (2 * sizeof(std::int32_t))) return false;
  const std::size_t bytes = bytes_for(count);
  void* p = data_ == nullptr
                ? ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                : ::mremap(data_, bytes_for(capacity_), bytes, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) return false;
  if (fast_paths && bytes >= kHugePagesFrom) ::madvise(p, bytes, MADV_HUGEPAGE);  // advice only
  data_ = static_cast<std::int32_t*>(p);
  capacity_ = bytes / sizeof(std::int32_t);
  return true;
}

}  // namespace gapcover
