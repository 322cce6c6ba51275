// Tag lookup over the three axis lists of a buffer shape, without copying
// the lists.
#include <array>
#include <span>

#include "npu-ir-common/src/axis/axis_tag.h"
#include "npu-ir-common/src/shape/buffer_shape.h"

namespace npu_ir_common {

std::optional<std::size_t> AxisTag::is_in_shape(const BufferShape& shape) const {
  const std::array<std::span<const AxisTagSize>, 3> lists = {
      shape.partitioning_shape(), shape.in_slice_shape(), shape.tail_shape()};
  std::size_t base = 0;
  for (std::span<const AxisTagSize> list : lists) {
    if (std::optional<std::size_t> p = position_in(list)) return base + *p;
    base += list.size();
  }
  return std::nullopt;
}

}  // namespace npu_ir_common
