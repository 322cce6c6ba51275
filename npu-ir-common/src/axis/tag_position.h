// The position of an axis tag in a buffer shape, whose axes are numbered
// through the partitioning, in-slice and tail lists in that order. Buffer
// views, layout conversions and the transposition by axis labels map a tag
// to its position with it.
#pragma once

#include <cstddef>
#include <optional>

#include "npu-ir-common/src/axis/axis_tag.h"

namespace npu_ir_common {

class BufferShape;

// The position of the first axis whose tag equals `tag` (same variant; equal
// texts; for `LabelStride` also equal strides), or nothing.
std::optional<std::size_t> is_in_shape(const AxisTag& tag, const BufferShape& shape);

}  // namespace npu_ir_common
