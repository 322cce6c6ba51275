// Helpers shared by the shape tests: invariant stop texts and entry builders.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "npu-ir-common/src/axis/axis_tag.h"
#include "npu-ir-common/src/axis/axis_tag_size.h"
#include "npu-ir-common/src/shape/strided_shape.h"
#include "npu-ir-common/tests/stop_text.h"

namespace npu_ir_common::testing {

inline AxisTagSizeStride entry(std::uint64_t size, std::int64_t stride) {
  return {AxisTag::none(), size, stride};
}
inline AxisTagSizeStride entry(const char* label, std::uint64_t size, std::int64_t stride) {
  return {AxisTag::label(label), size, stride};
}
inline AxisTagSize tagged(const char* label, std::uint64_t size) {
  return {AxisTag::label(label), size};
}
using Sizes = std::vector<std::uint64_t>;

// The (size, stride) pairs of a strided shape's axes.
using SS = std::vector<std::pair<std::uint64_t, std::int64_t>>;
inline SS size_strides(const StridedShape& s) {
  SS out;
  for (const auto& a : s.axes()) out.emplace_back(a.size, a.stride);
  return out;
}

inline AxisTag ls(const char* label, std::uint64_t stride) {
  return AxisTag::label_stride(AxisTagLabel::fixed(label), stride);
}

}  // namespace npu_ir_common::testing
