// The reduction family: kinds that combine many elements into one, along
// axes or across a list of inputs (Sum).
#pragma once

#include "npu-executor-common/src/operator/calculate/calculate.h"
#include "npu-ir/src/common/operator/kinds/reduction.h"

namespace npu_executor {

// sum_arms.cpp. The element-wise sum of every input broadcast to the
// output's sizes: Int32 inputs into an Int8 output add in 32-bit integers
// and rescale by the first input's scale over the output's; any other types
// add their real values in f64 and quantise into the output. An empty list
// is an error.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_sum(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

}  // namespace npu_executor
