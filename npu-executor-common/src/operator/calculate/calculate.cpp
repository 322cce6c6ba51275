// The dispatcher's entry and the arm of kinds without a calculation.
#include "npu-executor-common/src/operator/calculate/calculate.h"

namespace npu_executor {

npu_utils::Result<npu_ir_common::Buffer> calculate(const npu_ir::OperatorOption& option,
                                                   const npu_ir_common::TensorMap& tensors) {
  return kCalculateArms[option.kind()](option, tensors);
}

npu_utils::Result<npu_ir_common::Buffer> not_implemented(const npu_ir::OperatorOption& option,
                                                         const npu_ir_common::TensorMap&) {
  return npu_utils::fail("not implemented: {}", option.name());
}

}  // namespace npu_executor
