// The two layouts through which tensor data is seen: the valid elements
// (the shape's strided layout) and the dense aligned extent. Shapes that
// have none give an error instead of stopping.
#pragma once

#include "npu-ir-common/src/shape/strided_layout.h"
#include "npu-ir-common/src/shape/tensor_shape.h"
#include "npu-utils/src/error.h"

namespace npu_ir_common {

inline constexpr const char* kUndeterminedSizes = "Undetermined DynamicShape does not have sizes.";

// True for a dynamic shape whose sizes are not known yet.
bool is_undetermined(const TensorShape& shape);

// The layout of the valid elements; an undetermined dynamic shape fails.
[[nodiscard]] npu_utils::Result<StridedLayout> valid_layout(const TensorShape& shape);
// The aligned sizes, row-major from element 0. Projection shapes fail with
// "ProjectionShape does not support aligned array view.", strided shapes
// and undetermined dynamic shapes with their own messages.
[[nodiscard]] npu_utils::Result<StridedLayout> aligned_layout(const TensorShape& shape);

}  // namespace npu_ir_common
