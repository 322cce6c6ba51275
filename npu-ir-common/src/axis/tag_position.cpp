// Tag lookup over the axes of a buffer shape, in the order the shape lists
// them.
#include "npu-ir-common/src/axis/axis_tag.h"
#include "npu-ir-common/src/shape/buffer_shape.h"

namespace npu_ir_common {

std::optional<std::size_t> AxisTag::is_in_shape(const BufferShape& shape) const {
  const auto tags = shape.into_axes();
  for (std::size_t i = 0; i < tags.size(); ++i)
    if (tags[i].get() == *this) return i;
  return std::nullopt;
}

}  // namespace npu_ir_common
