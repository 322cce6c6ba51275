// `execute_operator`: runs one operator of the program on the host. It checks
// that the operator's inputs hold data, takes an operator that only repeats
// its input from that input, runs sub-models (ONNX Runtime, TFLite) and nested
// sub-graphs itself and hands every other kind to the dispatcher `calculate`.
// What answers the entry is a process-wide setting, so tests can put a double
// behind the seam the runtime uses.
#pragma once

#include <functional>
#include <vector>

#include "npu-executor-common/src/operator/calculate/operator_context.h"
#include "npu-executor-common/src/operator/calculate/operator_output.h"
#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir/src/common/operator/operator_option.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/setting.h"

namespace npu_executor {

// The outputs in the operator's output order (where a route pairs them with
// its output list), or the error of the first step that failed. The map is
// only read: callers store the outputs.
[[nodiscard]] npu_utils::Result<std::vector<OperatorOutput>> execute_operator(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors,
    const OperatorContext& context);

// The host calculation itself, the setting's default.
[[nodiscard]] npu_utils::Result<std::vector<OperatorOutput>> execute_operator_on_host(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors,
    const OperatorContext& context);

using OperatorExecutor = std::function<npu_utils::Result<std::vector<OperatorOutput>>(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors,
    const OperatorContext& context)>;

// The executor in force: execute_operator_on_host unless a test overrides it.
npu_utils::Setting<OperatorExecutor>& operator_executor();

// The target of the entry's TRACE event "elapsed time for calculate {}: {} ms".
inline constexpr std::string_view kCalculateTarget = "npu_executor_common::operator::calculate";

}  // namespace npu_executor
