// The routes of the kinds the execution entry runs itself: the sub-models
// and nested sub-graphs. Each returns the operator's outputs.
#pragma once

#include <vector>

#include "npu-executor-common/src/operator/calculate/operator_context.h"
#include "npu-executor-common/src/operator/calculate/operator_output.h"
#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir/src/common/operator/kinds/sub_model.h"
#include "npu-utils/src/error.h"

namespace npu_executor {

// The ONNX model of `model` fed with `inputs`; its outputs paired in order
// with `outputs`. A model with fewer outputs than the operator lists is
// refused before it runs.
[[nodiscard]] npu_utils::Result<std::vector<OperatorOutput>> onnx_runtime_route(
    const npu_ir::op::OnnxRuntime& op, const npu_ir_common::TensorMap& tensors,
    const OperatorContext& context);

// The TFLite model of `model` fed with `inputs`; exactly one output per entry
// of `outputs`.
[[nodiscard]] npu_utils::Result<std::vector<OperatorOutput>> tflite_route(
    const npu_ir::op::Tflite& op, const npu_ir_common::TensorMap& tensors,
    const OperatorContext& context);

// The nested graph evaluated operator by operator over its own tensors, with
// the outer inputs bound to its inputs; its outputs paired with `outputs`.
[[nodiscard]] npu_utils::Result<std::vector<OperatorOutput>> sub_graph_route(
    const npu_ir::op::SubGraph& op, const npu_ir_common::TensorMap& tensors,
    const OperatorContext& context);

}  // namespace npu_executor
