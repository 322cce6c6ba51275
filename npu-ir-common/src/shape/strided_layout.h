// The dense description from which n-dimensional array views over tensor
// data are built: sizes, strides in elements (empty for row-major) and the
// element offset of the first element.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ranges>
#include <vector>

#include "npu-utils/src/ndarray/layout.h"
#include "npu-utils/src/printed.h"

namespace npu_ir_common {

struct StridedLayout {
  std::vector<std::uint64_t> sizes;
  // One per axis, or empty for the row-major strides of `sizes`.
  std::vector<std::int64_t> strides;
  std::int64_t offset = 0;

  friend bool operator==(const StridedLayout&, const StridedLayout&) = default;

  // The strides as given, or the row-major strides of the sizes. Sizes and
  // strides of different lengths are a broken invariant.
  std::vector<std::int64_t> effective_strides() const;
  // The array layout over the elements: the sizes with effective_strides()
  // from the offset.
  npu_utils::nd::Layout to_array_shape() const;
};

// The running products of the sizes taken from the back, starting at
// `base` and leaving out the first `skip` sizes: base, base * d[n-1], ...,
// base * d[n-1] * ... * d[skip] (n - skip + 1 values; [base] when skip >= n).
// Reversed and without the total they are the row-major strides under
// `base`. `size_of` reads a size from an element of `sizes`. Products wrap
// like unsigned 64-bit arithmetic.
template <std::ranges::random_access_range Sizes, typename SizeOf = std::identity>
std::vector<std::uint64_t> suffix_products(const Sizes& sizes, std::uint64_t base, std::size_t skip,
                                           SizeOf size_of = {}) {
  const std::size_t n = std::ranges::size(sizes);
  std::vector<std::uint64_t> products;
  products.reserve(n > skip ? n - skip + 1 : 1);
  products.push_back(base);
  for (std::size_t i = n; i-- > skip;) {
    base *= static_cast<std::uint64_t>(std::invoke(size_of, sizes[i]));
    products.push_back(base);
  }
  return products;
}

// Row-major strides of `sizes`: the last axis 1, each earlier axis the next
// stride times the next size. Products wrap like unsigned 64-bit arithmetic.
std::vector<std::uint64_t> row_major_strides(const std::vector<std::uint64_t>& sizes);

// The range of element offsets a layout reaches.
struct OffsetRange {
  std::int64_t min = 0;
  std::int64_t max = 0;  // inclusive
};

// The smallest and largest element offset the layout reaches, computed from
// the real minimum and maximum (negative strides accounted for); nothing
// when an axis has size 0 (no element is reached) or when an offset does
// not fit a signed 64-bit value.
struct LayoutReach {
  bool empty = false;     // some axis has size 0
  bool overflow = false;  // an offset does not fit
  OffsetRange range;
};
LayoutReach layout_reach(const StridedLayout& layout);

// True when every element the layout reaches lies in [0, element_count).
// A layout that reaches no element still needs 0 <= offset <= element_count.
bool layout_fits(const StridedLayout& layout, std::uint64_t element_count);

void debug_fmt(npu_utils::Formatter& f, const StridedLayout& l);

}  // namespace npu_ir_common
