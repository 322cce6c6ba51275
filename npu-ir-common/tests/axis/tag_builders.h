// Test helper: tags with owned labels, with and without a stride.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "npu-ir-common/src/axis/axis_tag.h"

namespace npu_ir_common::testing::owned_tags {

inline AxisTag ls(std::string_view text, std::uint64_t stride) {
  return AxisTag::label_stride(AxisTagLabel::owned(std::string(text)), stride);
}
inline AxisTag lb(std::string_view text) {
  return AxisTag::label_owned(std::string(text));
}

}  // namespace npu_ir_common::testing::owned_tags
