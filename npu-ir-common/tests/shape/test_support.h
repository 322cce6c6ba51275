// Helpers shared by the shape tests: invariant stop texts and entry builders.
#pragma once

#include <string>

#include "npu-ir-common/src/axis/axis_tag.h"
#include "npu-ir-common/src/axis/axis_tag_size.h"
#include "npu-utils/src/invariant.h"

namespace npu_ir_common::testing {

template <typename Fn>
std::string stop_text(Fn&& fn) {
  try {
    fn();
  } catch (const npu_utils::InvariantViolation& e) {
    return e.text();
  }
  return "<no stop>";
}

inline AxisTagSizeStride entry(std::uint64_t size, std::int64_t stride) {
  return {AxisTag::none(), size, stride};
}
inline AxisTagSizeStride entry(const char* label, std::uint64_t size, std::int64_t stride) {
  return {AxisTag::label(label), size, stride};
}
inline AxisTagSize tagged(const char* label, std::uint64_t size) {
  return {AxisTag::label(label), size};
}
inline AxisTag ls(const char* label, std::uint64_t stride) {
  return AxisTag::label_stride(AxisTagLabel::fixed(label), stride);
}

}  // namespace npu_ir_common::testing
