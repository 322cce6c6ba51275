// LowLevelTuContraction: one contraction in the tensor unit's own form (every
// index an axis filed under the stage that walks or sums it), computed on
// the host with the unit's arithmetic: Int8 x Int8 into Int8 or Int32 in
// wrapping 32-bit sums requantised into the output, Bfloat16 x Bfloat16
// into Bfloat16 or Float32 through the dot-product unit's 64-byte lanes.
#pragma once

#include "npu-executor-common/src/operator/calculate/calculate.h"
#include "npu-ir/src/common/operator/kinds/device_command.h"

namespace npu_executor {

// The input padded with its zero at both ends of its last axis and re-laid
// out by the slidings, then each output element summed from its own terms
// (no array over the whole contraction space): memory of the output plus
// one row of lanes. Float sums add their terms in row-major order of the
// summed axes; integer sums wrap, in any order. The Int8 members look the
// bias up and do not add it.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_low_level_tu_contraction(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

}  // namespace npu_executor
