// The device-command family: arms of the kinds that carry device programs or
// commands (pass programs, tensor-unit operations, first-generation
// commands) and the test operator that proves an operator's code ran.
#pragma once

#include "npu-executor-common/src/operator/calculate/calculate.h"
#include "npu-ir/src/common/operator/kinds/device_command.h"

namespace npu_executor {

// As many 32-bit values as the input holds: the first input value plus
// 0 + 1 + ... + (degree - 1), wrapping, then zeros. The input must hold
// whole 32-bit values, at least one; the output is not looked up.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_test_dynamic_code(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

}  // namespace npu_executor
