// The softmax family: the table-driven quantised softmax and the device's
// three-stage bf16 softmax (row maximum, sum of exponentials, division),
// each with the device's own arithmetic.
#pragma once

#include "npu-executor-common/src/operator/calculate/calculate.h"
#include "npu-ir/src/common/operator/kinds/reduction.h"

namespace npu_executor {

// model_softmax_arms.cpp. Along `axis`: Float32 and Bfloat16 rows of
// expf(x beta) over their f32 sum, no maximum taken off; Uint8 and Int8 rows
// through the table softmax at scale 2^-F, requantised into the output.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_softmax(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

// quantized_softmax_arms.cpp. Rows along the last axis of an 8-bit input
// through the Q31 exponent table, the result at scale 2^-F (F from the row
// length on axis 3, so the input needs four axes) and never requantised.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_quantized_softmax(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

// The same over the channels of every pixel of a lowered 8-bit activation:
// the exponent table comes lowered, the row is every channel-outer block's
// channels, and the positions past the original channels (alignment, and
// rows past the original height) are left out of the sum. The result keeps
// the lowered layout, its alignment slots zero.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_low_level_softmax(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

// split_softmax_arms.cpp. Over a bf16 projection with one tail axis,
// reduced along `target_axis_indices`: the exact row maximum (LowLevelMax),
// the sum of hw_exp(x beta - max) in groups of four through the vector
// engine's group adder (GetSumOfExps), and each exponential divided by the
// sum with the rounded divider (NormalizeExps). Results are padded along
// the last axis to the tail alignment.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_low_level_max(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_get_sum_of_exps(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_normalize_exps(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

}  // namespace npu_executor
