// The joining family: arms that build one output from several inputs
// placed side by side (Concatenation, LowLevelConcatenation, Alias) or at
// storage offsets (Coalesce), and the join they share.
#pragma once

#include <span>

#include "npu-executor-common/src/operator/calculate/calculate.h"
#include "npu-ir/src/common/operator/kinds/data_movement.h"

namespace npu_executor {

// The inputs joined along position `axis` into a tensor of the output's
// shape and element type. Inputs of the output's element type joined by a
// plain append (every output size before `axis` is 1) are copied byte for
// byte ("failed to write whole buffer" when they overflow the output);
// otherwise the valid elements are joined: Uint8, Int8, Int4Decoded and
// Int16 requantised through real values into the output's parameters, the
// other kinds moved as they are (the output must have the first input's
// kind). Packed Int4 and DoubleInt4 are "not implemented".
[[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> concatenate(
    std::span<const npu_ir_common::Tensor> inputs, const npu_ir_common::TensorShape& shape,
    const npu_ir_common::ElementType& element_type, std::size_t axis);

// The inputs joined along the record's axis (the two kinds are one).
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_concatenation(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_low_level_concatenation(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// Horizontal bands of the inputs (`heights`[i] rows of input i, from
// `offset` in the first) stacked into the output's lowered activation.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_alias(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// Each input written into one zeroed storage of the output's size at its
// own storage offset.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_coalesce(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

}  // namespace npu_executor
