// Identity, routed and refused arms.
#include "npu-executor-common/src/operator/calculate/frame/frame_arms.h"

#include "npu-ir/src/common/operator/kinds/data_movement.h"
#include "npu-ir/src/common/operator/kinds/table_and_cast.h"
#include "npu-ir/src/common/operator/kinds/tensor_layout.h"
#include "npu-utils/src/invariant.h"

namespace npu_executor {

using npu_ir::OperatorOption;
using npu_ir_common::Buffer;
using npu_ir_common::TensorMap;
using npu_utils::Result;

template <typename K>
Result<Buffer> share_input(const OperatorOption& option, const TensorMap& tensors) {
  const npu_ir_common::Tensor* input = TRY(tensors.get(kind_record<K>(option).input));
  return input->buffer();
}

template Result<Buffer> share_input<npu_ir::op::Reshape>(const OperatorOption&, const TensorMap&);
template Result<Buffer> share_input<npu_ir::op::Retype>(const OperatorOption&, const TensorMap&);
template Result<Buffer> share_input<npu_ir::op::LowLevelRetype>(const OperatorOption&,
                                                                const TensorMap&);
template Result<Buffer> share_input<npu_ir::op::Move>(const OperatorOption&, const TensorMap&);
template Result<Buffer> share_input<npu_ir::op::Bridge>(const OperatorOption&, const TensorMap&);
template Result<Buffer> share_input<npu_ir::op::Noop>(const OperatorOption&, const TensorMap&);
template Result<Buffer> share_input<npu_ir::op::TensorDmaIdentityUsingSramAndScratchPad>(
    const OperatorOption&, const TensorMap&);

Result<Buffer> unreachable_route(const OperatorOption&, const TensorMap&) {
  npu_utils::invariant_failed("internal error: entered unreachable code");
}

Result<Buffer> refuse_not_yet_implemented(const OperatorOption& option, const TensorMap&) {
  return npu_utils::fail("not yet implemented: {}", option.name());
}

Result<Buffer> refuse_isa_instruction(const OperatorOption&, const TensorMap&) {
  return npu_utils::fail(
      "internal error: entered unreachable code: Invalid op, IsaInstruction should be executed "
      "by 'npu-executor', or be compiled.");
}

Result<Buffer> refuse_bcq_conv(const OperatorOption&, const TensorMap&) {
  return npu_utils::fail("BcqConv is not supported without use_aten_ops feature");
}

Result<Buffer> refuse_bcq_linear(const OperatorOption&, const TensorMap&) {
  return npu_utils::fail("BcqLinear is not supported without use_aten_ops feature");
}

Result<Buffer> refuse_virtual_tensor_unit(const OperatorOption&, const TensorMap&) {
  return npu_utils::fail("not yet implemented: implement it");
}

Result<Buffer> refuse_primitive(const OperatorOption&, const TensorMap&) {
  return npu_utils::fail("not yet implemented");
}

}  // namespace npu_executor
