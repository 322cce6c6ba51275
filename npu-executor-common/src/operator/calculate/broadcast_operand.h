// The preparation of a lowered operand that was broadcast before lowering:
// it keeps only the first element along each axis that the broadcast
// stretched (the LowLevelAdd, LowLevelSub, LowLevelMul and LowLevelBroadcast
// arms call it before their element-wise work).
#pragma once

#include "npu-ir-common/src/shape/labeled_shape.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-utils/src/error.h"

namespace npu_executor {

// Slices `operand` in place: HeightOuter when the labeled heights before
// lowering differ, ChannelOuter when the channels differ, then the lowered
// last axis when the lowered last-axis sizes differ; each to its first
// element, in that order. Every lookup happens before the slicing, so a
// failed one leaves the operand unchanged.
[[nodiscard]] npu_utils::Result<void> slice_broadcast_operand(
    npu_ir_common::Tensor& operand, const npu_ir_common::Tensor& output,
    const npu_ir_common::LabeledShape& original_operand,
    const npu_ir_common::LabeledShape& original_output);

}  // namespace npu_executor
