// Building the receiving tensor record of an operator output.
#include "npu-executor-common/src/operator/calculate/operator_output.h"

namespace npu_executor {

const npu_ir_common::TensorShape& received_shape(const npu_ir_common::Tensor& declared,
                                                 const OperatorOutput& output) {
  return output.shape && declared.shape().is_dynamic() ? *output.shape : declared.shape();
}

npu_utils::Result<npu_ir_common::Tensor> receiving_tensor(const npu_ir_common::TensorMap& tensors,
                                                          const OperatorOutput& output) {
  const npu_ir_common::Tensor* declared = TRY(tensors.get(output.index));
  const npu_ir_common::TensorShape& shape = received_shape(*declared, output);
  npu_ir_common::Tensor tensor = *declared;
  if (&shape != &declared->shape()) tensor.set_shape(shape);
  tensor.buffer_mut() = output.buffer;
  return tensor;
}

}  // namespace npu_executor
