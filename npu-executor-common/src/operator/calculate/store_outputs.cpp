// Storing an operator's outputs into the map it was computed from.
#include "npu-executor-common/src/operator/calculate/store_outputs.h"

#include "npu-executor-common/src/operator/calculate/execute_operator.h"

namespace npu_executor {

// Runs the operator first, then moves each returned buffer into the tensor its index names. A new
// shape is set before the buffer and validation comes last, so the check sees both together.
npu_utils::Result<void> execute_and_store_outputs(const npu_ir::OperatorOption& option,
                                                  npu_ir_common::TensorMap& tensors,
                                                  bool skip_on_chip,
                                                  const OperatorContext& context) {
  std::vector<OperatorOutput> outputs = TRY(execute_operator(option, tensors, context));
  for (OperatorOutput& out : outputs) {
    npu_ir_common::Tensor* tensor = TRY(tensors.get_mut(out.index));
    if (skip_on_chip && tensor->is_local_buffer()) continue;
    // A receiver of static shape keeps it, even when the output reports sizes of its own.
    if (out.shape && tensor->shape().is_dynamic())
      tensor->set_shape(
          npu_ir_common::TensorShape(npu_ir_common::DynamicShape::determined(out.shape->sizes())));
    tensor->buffer_mut() = std::move(out.buffer);
    TRY(tensor->validate());
  }
  return {};
}

}  // namespace npu_executor
