// Layout selection for typed tensor access.
#include "npu-ir-common/src/tensor/tensor_layout.h"

namespace npu_ir_common {

// Guards the shape's own layout functions: undetermined dynamic shapes, and projections for the
// aligned layout, become errors before a layout is requested.
bool is_undetermined(const TensorShape& shape) {
  // Null for every other shape kind, which therefore counts as determined.
  const auto* d = std::get_if<DynamicShape>(&shape.inner());
  return d != nullptr && !d->is_determined();
}

npu_utils::Result<StridedLayout> valid_layout(const TensorShape& shape) {
  if (is_undetermined(shape)) return npu_utils::fail(kUndeterminedSizes);
  return shape.to_strided_layout();
}

npu_utils::Result<StridedLayout> aligned_layout(const TensorShape& shape) {
  if (shape.is_projection()) {
    return npu_utils::fail("ProjectionShape does not support aligned array view.");
  }
  if (is_undetermined(shape)) return npu_utils::fail(kUndeterminedSizes);
  return shape.to_aligned_strided_layout();
}

}  // namespace npu_ir_common
