// The einsum calculation behind the Einsum and LowLevelEinsum arms: two
// operand tensors contracted by their letter equations into the output's
// element type (Float32; Bfloat16 through f32; Int8 through exact integer
// sums and a per-element fixed-point rescale), with an optional bias added
// by its letters; and the letter-aligned bias addition it shares with the
// tensor-unit contraction.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "npu-ir-common/src/axis/axis_tag.h"
#include "npu-ir-common/src/buffer/buffer.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/array.h"
#include "npu-utils/src/ndarray/view.h"

namespace npu_executor {

// The contraction "lhs,rhs->output" of the two operands, plus the bias
// aligned by its letters, as the output's elements in row-major order of its
// sizes. All three tensors Float32, all Bfloat16 (computed in f32, the bias
// Float32) or all Int8 (the lhs and output quantised per tensor, the rhs
// per tensor or along output letters, the bias Int32 in units of the
// product scale); otherwise "Einsum". Each equation has one letter per axis
// of its tensor. Errors of the contraction pass through unchanged, in the
// Int8 path after the subscripts and ": "; an Int8 sum beyond i32 is an
// error too.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_einsum(
    const npu_ir_common::Tensor& lhs, const npu_ir_common::Tensor& rhs,
    const npu_ir_common::Tensor& output, std::string_view lhs_equation,
    std::string_view rhs_equation, std::string_view output_equation,
    const npu_ir_common::Tensor* bias, std::string_view bias_equation);

// acc + bias, the bias's axes reordered into the order their labels have
// among the output's and a unit axis inserted for every output label the
// bias lacks: "invalid permutation" when the shared labels' positions do not
// form one; a bias label the output lacks, or a bias that does not then
// broadcast to acc's shape, is an error. i32 sums beyond i32 are an error.
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<float>> add_bias_by_labels(
    npu_utils::nd::Array<float> acc, std::span<const npu_ir_common::AxisTag> output_labels,
    const npu_utils::nd::View<float>& bias, std::span<const npu_ir_common::AxisTag> bias_labels);
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<std::int32_t>> add_bias_by_labels(
    npu_utils::nd::Array<std::int32_t> acc, std::span<const npu_ir_common::AxisTag> output_labels,
    const npu_utils::nd::View<std::int32_t>& bias,
    std::span<const npu_ir_common::AxisTag> bias_labels);

}  // namespace npu_executor
