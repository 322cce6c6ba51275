// The normalisation family: row normalisations along one axis (L1, L2),
// layer normalisation over the trailing axes and batch normalisation per
// channel, and the low-level normalisations over projections.
#pragma once

#include "npu-executor-common/src/operator/calculate/calculate.h"
#include "npu-ir/src/common/operator/kinds/reduction.h"

namespace npu_executor {

// lp_norm_arms.cpp. Every row along `axis` divided by its L1 or L2 norm:
// Float32 in f32 (no epsilon: an all-zero row gives NaN), Uint8 and Int8 in
// the device's integer arithmetic (scaled by 128, the output's zero point
// added).
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_l1_normalization(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_l2_normalization(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

// The L2 normalisation of an 8-bit lowered activation: at every position all
// channels form one row; the result keeps the lowered layout, the channel
// alignment filled with zeros.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_low_level_l2_normalization(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

// layer_norm_arms.cpp. Each group of the trailing axes from `axis` brought to
// zero mean and unit variance, then scaled and shifted: f32 (and 8-bit
// values dequantised to f32) or bf16 arithmetic.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_layer_normalization(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// (x - mean) / sqrt(var + epsilon) x scale + bias per channel, the channel
// axis moved last and back: f32, bf16, or f64 for the 8-bit types.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_batch_normalization(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

// low_level_norm_arms.cpp. Over a projection, the groups of the axes that
// carry the tag of `original_shape`'s reduced axis, in f32 (8-bit input
// dequantised, bf16 widened canonically), their sums and maxima as the
// device's vector engine forms them (tail_contract): the layer
// normalisation without scale and bias, and the softmax of x beta less the
// group maximum. The result is f32 or Int8.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_low_level_layer_normalization(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_low_level_softmax2(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

}  // namespace npu_executor
