// The element offsets of a strided shape in row-major order: the array
// core's strided walk over the shape's sizes, strides and offset.
#pragma once

#include <cstdint>
#include <vector>

#include "npu-ir-common/src/axis/axis_selector.h"
#include "npu-ir-common/src/shape/strided_shape.h"
#include "npu-utils/src/ndarray/strided_offsets.h"

namespace npu_ir_common {

// The walk built from a strided shape (the walk itself is the array core's).
class StridedOffsets : public npu_utils::nd::StridedOffsets {
 public:
  explicit StridedOffsets(const StridedShape& shape);
  // The axis at `table_axis` contributes table[i] instead of i x stride; an
  // index past the table's end stops the walk.
  StridedOffsets(const StridedShape& shape, std::size_t table_axis,
                 std::vector<std::uint16_t> table);
};

// The offsets of `shape` in row-major order.
StridedOffsets strided_offsets_iter(const StridedShape& shape);

// As strided_offsets_iter, with the axis `selector` denotes stepping through
// `table`; a selector that denotes no axis stops the operation.
StridedOffsets strided_offsets_with_table(const StridedShape& shape, const AxisSelector& selector,
                                          std::vector<std::uint16_t> table);

}  // namespace npu_ir_common
