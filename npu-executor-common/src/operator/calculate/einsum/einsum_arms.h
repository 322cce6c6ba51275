// The einsum family's arms: Einsum contracts two inputs by their letter
// equations with an optional bias; LowLevelEinsum gives its axis label texts
// letters and contracts its input and filter into the output's layout.
#pragma once

#include "npu-executor-common/src/operator/calculate/calculate.h"
#include "npu-ir/src/common/operator/kinds/convolution.h"

namespace npu_executor {

// Exactly two inputs ("the number of inputs should be 2") with an equation
// each; a bias index the map does not hold means no bias.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_einsum_operator(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// At most 52 distinct labels; the result written into the output's layout.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_low_level_einsum(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

}  // namespace npu_executor
