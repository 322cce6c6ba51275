// Building the receiving tensor record of an operator output.
#include "npu-executor-common/src/operator/calculate/operator_output.h"

namespace npu_executor {

npu_utils::Result<npu_ir_common::Tensor> receiving_tensor(const npu_ir_common::TensorMap& tensors,
                                                          const OperatorOutput& output) {
  const npu_ir_common::Tensor* declared = TRY(tensors.get(output.index));
  npu_ir_common::Tensor tensor = *declared;
  if (output.shape && tensor.shape().is_dynamic()) tensor.set_shape(*output.shape);
  tensor.buffer_mut() = output.buffer;
  return tensor;
}

}  // namespace npu_executor
