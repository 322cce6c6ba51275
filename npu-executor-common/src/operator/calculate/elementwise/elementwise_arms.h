// The element-wise family: the two-operand arithmetic kinds (Add, Sub, Mul,
// Div and their low-level forms), Pow and LeakyRelu. The arithmetic kinds
// pick a calculation by the element types of both operands and the output
// ("not implemented: {kind}" otherwise); Pow and LeakyRelu compute in f64
// over dequantised values.
#pragma once

#include "npu-executor-common/src/operator/calculate/calculate.h"
#include "npu-ir/src/common/operator/kinds/elementwise.h"

namespace npu_executor {

// binary_arms.cpp
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_add(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_sub(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_mul(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_div(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// The same over lowered tensors (Int8 operands add into Int32 too), each
// operand first narrowed to one element along the axes it was broadcast on
// before lowering.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_low_level_add(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_low_level_sub(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_low_level_mul(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// Base and power broadcast together ("incompatible shapes: {}, {}"), pow in
// f64, written into the output's element type.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_pow(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// (x >= 0 ? 1 : alpha) x in f64, into a Float32, Uint8 or Int8 output of the
// input's sizes.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_leaky_relu(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

}  // namespace npu_executor
