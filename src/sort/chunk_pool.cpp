#include "sort/chunk_pool.hpp"

namespace gapcover {

bool chunk_pool::reserve(std::size_t chunks, std::size_t chunk_values, std::size_t store_values,
                         unsigned stores) {
  if (!values_.allocate(std::max<std::size_t>(chunks * chunk_values, 1) * sizeof(std::int32_t),
                        true) ||
      !links_.allocate(std::max<std::size_t>(2 * chunks, 1) * sizeof(std::int32_t), true)) {
    values_.release();
    return false;
  }
  // A take is 2 MiB, a huge page's worth, which saves faults. A huge page is zeroed whole at
  // its first touch, so only the takes that the values fill are in huge pages: takes are
  // handed out in turn, and those past them, most stores' last, are mostly empty. A store
  // with less than a take has none in huge pages.
  const std::size_t store_bytes = store_values * sizeof(std::int32_t);
  if (store_bytes >= kTakeBytes) {
    values_.advise_huge_pages(store_bytes * stores / kTakeBytes * kTakeBytes);
  }
  chunks_ = chunks;
  chunk_values_ = chunk_values;
  next_.store(0, std::memory_order_relaxed);
  return true;
}

void chunk_pool::release() {
  values_.release();
  links_.release();
  chunks_ = 0;
}

}  // namespace gapcover
