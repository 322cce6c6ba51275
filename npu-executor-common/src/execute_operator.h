// The one entry through which the runtime runs an operator on the host:
// `execute_operator(option, tensors)`. What answers it is a process-wide
// setting, so tests can put a double behind the same seam the runtime uses.
#pragma once

#include <functional>
#include <vector>

#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir/src/common/operator/operator_option.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/setting.h"

namespace npu_executor {

// One output of an operator: its tensor index and the computed tensor (data
// buffer, shape, element type).
struct OperatorOutput {
  npu_ir_common::TensorIndex index;
  npu_ir_common::Tensor tensor;
};

// Runs `option` over the tensors of the map (inputs carry data; the map may
// be changed) and answers the outputs in the operator's output order.
using OperatorExecutor = std::function<npu_utils::Result<std::vector<OperatorOutput>>(
    const npu_ir::OperatorOption& option, npu_ir_common::TensorMap& tensors)>;

// The executor in force. Its default answers every kind with an error that
// names the kind, until a calculation for the kind exists.
npu_utils::Setting<OperatorExecutor>& operator_executor();

[[nodiscard]] npu_utils::Result<std::vector<OperatorOutput>> execute_operator(
    const npu_ir::OperatorOption& option, npu_ir_common::TensorMap& tensors);

}  // namespace npu_executor
