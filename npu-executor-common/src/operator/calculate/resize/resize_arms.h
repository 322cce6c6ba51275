// The Resize family: ONNX Resize over four axes by position, nearest
// neighbour (any of the four roundings) or bilinear over height and width
// (f64 sums for the float types, the quantised 1 x 1 convolution for the
// 8-bit ones), with the ONNX coordinate transformations.
#pragma once

#include "npu-executor-common/src/operator/calculate/calculate.h"
#include "npu-ir/src/common/operator/kinds/data_movement.h"

namespace npu_executor {

[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_resize(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

}  // namespace npu_executor
