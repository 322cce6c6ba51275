// Axis narrowing on strided layouts.
#include "npu-ir-common/src/axis_ops.h"

#include "npu-utils/src/invariant.h"

namespace npu_ir_common {

// Narrowing shrinks the axis in place and returns the offset change, which slice_axis adds to the
// shape's base so that it points at the first kept position.
std::int64_t narrow_axis(AxisTagSizeStride& axis, AxisRange range) {
  // The sign is tested before the cast, which would make a negative begin huge. An axis of size 0
  // fails here for any begin.
  if (range.begin < 0 || static_cast<std::uint64_t>(range.begin) >= axis.size) {
    npu_utils::invariant_failed("assertion failed: begin < self.size()");
  }
  if (range.end == 0 || range.end > axis.size) {
    npu_utils::invariant_failed("assertion failed: end != 0 && end <= self.size()");
  }
  const auto begin = static_cast<std::uint64_t>(range.begin);
  // An end before the begin would leave a size that wraps around.
  NPU_ENSURE(range.end >= begin, "assertion failed: begin <= end");
  axis.size = range.end - begin;
  // With size 10, stride 4 and range [2, 5), the size becomes 3 and 8 is returned.
  return static_cast<std::int64_t>(begin * static_cast<std::uint64_t>(axis.stride));
}

void slice_axis(StridedShape& shape, const AxisSelector& selector, AxisRange range) {
  const auto position = resolve_axis_position(selector, shape.axes());
  if (!position || *position >= shape.ndim()) {
    npu_utils::invariant_failed("the axis selector denotes no axis of the strided shape");
  }
  const std::int64_t delta = narrow_axis(shape.axes_mut()[*position], range);
  shape.add_base_offset(delta);
}

}  // namespace npu_ir_common
