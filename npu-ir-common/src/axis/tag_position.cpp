// Tag lookup over the three axis lists of a buffer shape, without copying
// the lists.
#include "npu-ir-common/src/axis/tag_position.h"

#include "npu-ir-common/src/shape/buffer_shape.h"

namespace npu_ir_common {

std::optional<std::size_t> is_in_shape(const AxisTag& tag, const BufferShape& shape) {
  return tag.is_in_shape({shape.partitioning_shape(), shape.in_slice_shape(), shape.tail_shape()});
}

}  // namespace npu_ir_common
