// `execute_and_store_outputs`: runs one operator through the execution entry
// and writes each output it returns into a tensor map, so that the operators
// after it find their inputs there.
#pragma once

#include "npu-executor-common/src/operator/calculate/operator_context.h"
#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir/src/common/operator/operator_option.h"
#include "npu-utils/src/error.h"

namespace npu_executor {

// With `skip_on_chip`, outputs aimed at tensors that live on the device
// (Tcm, Trf, Vrf, Acc, VAcc) are dropped. Outputs stored before a failing
// one stay stored.
[[nodiscard]] npu_utils::Result<void> execute_and_store_outputs(
    const npu_ir::OperatorOption& option, npu_ir_common::TensorMap& tensors, bool skip_on_chip,
    const OperatorContext& context);

}  // namespace npu_executor
