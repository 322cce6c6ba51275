// The operator-execution entry and its default executor.
#include "npu-executor-common/src/execute_operator.h"

#include <fmt/format.h>

namespace npu_executor {

namespace {

npu_utils::Result<std::vector<OperatorOutput>> no_host_calculation(
    const npu_ir::OperatorOption& option, npu_ir_common::TensorMap& /*tensors*/) {
  return npu_utils::fail(
      fmt::format("no host calculation for the operator kind {}", option.name()));
}

}  // namespace

npu_utils::Setting<OperatorExecutor>& operator_executor() {
  static npu_utils::Setting<OperatorExecutor> setting(
      [] { return OperatorExecutor(no_host_calculation); });
  return setting;
}

npu_utils::Result<std::vector<OperatorOutput>> execute_operator(
    const npu_ir::OperatorOption& option, npu_ir_common::TensorMap& tensors) {
  // The shared pointer keeps the executor alive even if its override ends
  // while it runs.
  auto executor = operator_executor().get();
  return (*executor)(option, tensors);
}

}  // namespace npu_executor
