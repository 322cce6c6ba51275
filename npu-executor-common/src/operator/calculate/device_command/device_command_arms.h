// The device-command family: arms of the kinds that carry device programs or
// commands (pass programs, tensor-unit operations, first-generation
// commands) and the test operator that proves an operator's code ran.
#pragma once

#include <vector>

#include "npu-executor-common/src/operator/calculate/calculate.h"
#include "npu-ir/src/common/operator/kinds/device_command.h"
#include "npu-ir/src/vector_ops/pass_values.h"

namespace npu_executor {

// As many 32-bit values as the input holds: the first input value plus
// 0 + 1 + ... + (degree - 1), wrapping, then zeros. The input must hold
// whole 32-bit values, at least one; the output is not looked up.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_test_dynamic_code(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

// LowLevelPassOps: the pass program over the inputs' elements (f32 and
// bfloat16 as floats, i32 as integers, other types byte by byte as signed
// integers), the results stored as the output's element type. The output's
// size is the number of results, whatever the output tensor declares.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_low_level_pass_ops(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

// LowLevelTuOps: the units replayed through the second generation's stage
// models (calculate_tu_ops, tu_ops.h).
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_low_level_tu_ops(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

// Pass values as elements of `type`: Float32 and Bfloat16 (rounded to
// nearest even) take floats, Int32 integers, Int8 and Uint8 integers in
// -128..127 as one signed byte. The first value of the wrong kind or range
// fails ("cannot convert PoI32 to f32", "cannot convert PoF32 to i32", "out
// of range integral type conversion attempted"); any other type is refused.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> pass_values_to_buffer(
    std::vector<npu_ir::vector_ops::PassValue> values, const npu_ir_common::ElementType& type);

}  // namespace npu_executor
