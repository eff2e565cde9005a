/*
 * Obtains and frees page-rounded anonymous mappings, reporting failure as false. Allocating
 * releases the old block first, while growing keeps it until its replacement is filled, so only a
 * failed grow leaves the contents intact.
 */
#include "sys/memory.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "sys/fast_paths.hpp"

namespace gapcover {

namespace {

constexpr std::size_t kPageBytes = 4096;

}  // namespace

std::size_t page_rounded(std::size_t bytes) {
  // For 5000 bytes: 9095 / 4096 is 2, so 8192; an exact multiple stays as it is.
  return (bytes + kPageBytes - 1) / kPageBytes * kPageBytes;
}

bool mapped_bytes::allocate(std::size_t bytes, bool lazily) {
  release();
  const std::size_t rounded = page_rounded(bytes);
  // Near the top of size_t the rounding sum overflows to a small value, which would map too
  // little.
  if (rounded < bytes) return false;  // wrapped
  void* const p = ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | (lazily ? MAP_NORESERVE : 0), -1, 0);
  if (p == MAP_FAILED) return false;
  data_ = p;
  bytes_ = rounded;
  lazily_ = lazily;
  return true;
}

bool mapped_bytes::grow(std::size_t bytes) {
  if (bytes <= bytes_) return true;
  if (data_ == nullptr) return allocate(bytes, lazily_);
  // A new mapping and a copy rather than mremap(2): these are small lists, and the thread
  // sanitizer follows mmap and munmap but not mremap.
  mapped_bytes bigger;
  if (!bigger.allocate(bytes, lazily_)) return false;
  std::memcpy(bigger.data_, data_, bytes_);
  // After the swap `bigger` owns the old mapping, and its destructor unmaps it.
  std::swap(data_, bigger.data_);
  std::swap(bytes_, bigger.bytes_);
  return true;
}

void mapped_bytes::advise_huge_pages(std::size_t bytes) {
  if (fast_paths && data_ != nullptr && bytes > 0) {
    ::madvise(data_, page_rounded(std::min(bytes, bytes_)), MADV_HUGEPAGE);
  }
}

void mapped_bytes::release() {
  if (data_ != nullptr) ::munmap(data_, bytes_);
  data_ = nullptr;
  bytes_ = 0;
}

}  // namespace gapcover
