// Running one operator through the execution entry the way the runtime
// does, from its record and again decoded from its encoded bytes: both runs
// must agree (a test failure names the difference), and the record's result
// is returned.
#pragma once

#include <string>

#include "npu-ir-common/src/buffer/buffer.h"
#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir/src/common/operator/operator_option.h"
#include "npu-utils/src/error.h"

namespace npu_executor::testing {

// The operator's one output through `execute_operator`, from the record.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> run_record(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// The same after encoding the record and decoding it again.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> run_decoded(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// Both: equal bytes, or equal error texts; the record's result.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> run_operator(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

// The error text of a result, or "(no error)".
std::string error_text(const npu_utils::Result<npu_ir_common::Buffer>& result);

}  // namespace npu_executor::testing
