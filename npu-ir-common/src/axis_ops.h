// Narrowing one axis of a strided layout to a range of its positions, moving
// the base offset with it: the step the feed-buffer and fetch models use to
// take windows of a layout.
#pragma once

#include <cstdint>

#include "npu-ir-common/src/axis/axis_selector.h"
#include "npu-ir-common/src/axis/axis_tag_size.h"
#include "npu-ir-common/src/shape/strided_shape.h"

namespace npu_ir_common {

// Positions [begin, end) of one axis. Callers compute begin as a signed
// value; a negative begin is out of range.
struct AxisRange {
  std::int64_t begin = 0;
  std::uint64_t end = 0;

  // The closed range [first, last].
  static AxisRange closed(std::int64_t first, std::int64_t last) {
    return {first, static_cast<std::uint64_t>(last) + 1};
  }
};

// Restricts the axis to `range` and returns the change of the base offset,
// begin x stride. Stops with "assertion failed: begin < self.size()" or
// "assertion failed: end != 0 && end <= self.size()" (checked in this order,
// before any change); an end before begin stops as well.
std::int64_t narrow_axis(AxisTagSizeStride& axis, AxisRange range);

// Narrows the axis `selector` denotes and adds the change to the base
// offset. A selector that denotes no axis (or one past the last) stops.
void slice_axis(StridedShape& shape, const AxisSelector& selector, AxisRange range);

}  // namespace npu_ir_common
