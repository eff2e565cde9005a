#include "text/fast_path.hpp"

#include <cstddef>

#include "text/kernels.hpp"

namespace gapcover {

namespace {

template <class Family>
constexpr text_kernels kernels_of() {
  using k = typename Family::template kernels<generic_kernels>;
  return {&k::parse_block, &k::format_coordinates, &k::format_totals, &k::walk_gaps};
}

// Each family's kernels, in the order of text_path: a family more is one line here.
constexpr text_kernels kFamilies[] = {
    kernels_of<plain_text>(),
#ifdef GAPCOVER_HAS_VECTOR_TEXT
    kernels_of<vector_text>(),
#endif
#ifdef GAPCOVER_HAS_WIDE_TEXT
    kernels_of<wide_text>(),
    kernels_of<wide512_text>(),
#endif
};

}  // namespace

const text_kernels& chosen_kernels() {
  return kFamilies[static_cast<std::size_t>(chosen_text_path())];
}

}  // namespace gapcover
