// The layout family: moving activations, filters, biases and tables between
// the host's plain layouts and the device's lowered ones, re-laying a
// lowered activation into another lowered layout, and permuting axes. Each
// arm reads its record's `input` and `output`, lets the tensor layer do the
// re-layout on a copy of the input and returns the copy's buffer.
#pragma once

#include "npu-executor-common/src/operator/calculate/calculate.h"
#include "npu-ir/src/common/operator/kinds/tensor_layout.h"

namespace npu_executor {

// Lowering (lowering_arms.cpp). The lowered side (the output when lowering,
// the input when unlowering) decides the path: a lowered activation is
// re-laid by the activation lowering, a projection is a dense copy into or
// out of its storage, any other kind is "not implemented". The low-level
// kinds take the regular four-axis path only ("Given tensor shape
// guarantees a regular shape." otherwise). Lower and LowLevelLower look the
// output up first, the others the input.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_lower(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_low_level_lower(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_unlower(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_low_level_unlower(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// Into the output's lowered filter, bias or table shape.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_lower_filter(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_lower_bias(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_lower_table(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

// Re-layout (relayout_arms.cpp). One arm for the four re-layout kinds
// (Repartition, TensorDmaRepartition, Reheight, AlignedRepartition): the
// input's lowered layout re-laid into the output's; instantiated for those
// four records only.
template <typename K>
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_relower(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
extern template npu_utils::Result<npu_ir_common::Buffer> calculate_relower<npu_ir::op::Repartition>(
    const npu_ir::OperatorOption&, const npu_ir_common::TensorMap&);
extern template npu_utils::Result<npu_ir_common::Buffer>
calculate_relower<npu_ir::op::TensorDmaRepartition>(const npu_ir::OperatorOption&,
                                                    const npu_ir_common::TensorMap&);
extern template npu_utils::Result<npu_ir_common::Buffer> calculate_relower<npu_ir::op::Reheight>(
    const npu_ir::OperatorOption&, const npu_ir_common::TensorMap&);
extern template npu_utils::Result<npu_ir_common::Buffer>
calculate_relower<npu_ir::op::AlignedRepartition>(const npu_ir::OperatorOption&,
                                                  const npu_ir_common::TensorMap&);
// The input's axes and data permuted by `perm` (new axis i is old axis
// perm[i]); the output is not looked up.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_permute(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

}  // namespace npu_executor
