// Strides and reach of dense layouts.
#include "npu-ir-common/src/shape/strided_layout.h"

#include <algorithm>

#include "npu-utils/src/invariant.h"

namespace npu_ir_common {

std::vector<std::uint64_t> row_major_strides(const std::vector<std::uint64_t>& sizes) {
  std::vector<std::uint64_t> strides = suffix_products(sizes, 1, 0);
  strides.pop_back();
  std::ranges::reverse(strides);
  return strides;
}

std::vector<std::int64_t> StridedLayout::effective_strides() const {
  if (strides.empty()) {
    std::vector<std::int64_t> out;
    out.reserve(sizes.size());
    for (std::uint64_t s : row_major_strides(sizes)) out.push_back(static_cast<std::int64_t>(s));
    return out;
  }
  if (strides.size() != sizes.size()) {
    npu_utils::equality_failed(fmt::format("{}", sizes.size()), fmt::format("{}", strides.size()));
  }
  return strides;
}

npu_utils::nd::Layout StridedLayout::to_array_shape() const {
  const std::vector<std::int64_t> steps = effective_strides();
  const std::vector<std::size_t> shape(sizes.begin(), sizes.end());
  return npu_utils::nd::Layout::strided(
      shape, std::vector<std::ptrdiff_t>(steps.begin(), steps.end()), offset);
}

LayoutReach layout_reach(const StridedLayout& layout) {
  LayoutReach reach;
  for (std::uint64_t s : layout.sizes) {
    if (s == 0) {
      reach.empty = true;
      return reach;
    }
  }
  std::int64_t lo = layout.offset;
  std::int64_t hi = layout.offset;
  if (layout.strides.empty()) {
    // Row-major: the reach is offset .. offset + volume - 1.
    std::uint64_t volume = 1;
    for (std::uint64_t s : layout.sizes) {
      if (__builtin_mul_overflow(volume, s, &volume)) {
        reach.overflow = true;
        return reach;
      }
    }
    std::int64_t last = 0;
    if (volume - 1 > static_cast<std::uint64_t>(INT64_MAX) ||
        __builtin_add_overflow(hi, static_cast<std::int64_t>(volume - 1), &last)) {
      reach.overflow = true;
      return reach;
    }
    reach.range = {lo, last};
    return reach;
  }
  if (layout.strides.size() != layout.sizes.size()) {
    npu_utils::equality_failed(fmt::format("{}", layout.sizes.size()),
                               fmt::format("{}", layout.strides.size()));
  }
  for (std::size_t i = 0; i < layout.sizes.size(); ++i) {
    const std::uint64_t steps = layout.sizes[i] - 1;
    std::int64_t span = 0;
    if (steps > static_cast<std::uint64_t>(INT64_MAX) ||
        __builtin_mul_overflow(static_cast<std::int64_t>(steps), layout.strides[i], &span)) {
      reach.overflow = true;
      return reach;
    }
    std::int64_t& end = span < 0 ? lo : hi;
    if (__builtin_add_overflow(end, span, &end)) {
      reach.overflow = true;
      return reach;
    }
  }
  reach.range = {lo, hi};
  return reach;
}

bool layout_fits(const StridedLayout& layout, std::uint64_t element_count) {
  const LayoutReach reach = layout_reach(layout);
  if (reach.overflow) return false;
  if (reach.empty) {
    return layout.offset >= 0 && static_cast<std::uint64_t>(layout.offset) <= element_count;
  }
  return reach.range.min >= 0 && static_cast<std::uint64_t>(reach.range.max) < element_count;
}

void debug_fmt(npu_utils::Formatter& f, const StridedLayout& l) {
  npu_utils::DebugStruct(f, "StridedLayout")
      .field("sizes", l.sizes)
      .field("strides", l.strides)
      .field("offset", l.offset)
      .finish();
}

}  // namespace npu_ir_common
