// The re-layout kinds and Permute.
#include "npu-executor-common/src/operator/calculate/layout/layout_arms.h"

namespace npu_executor {

using npu_ir::OperatorOption;
using npu_ir_common::Buffer;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_utils::Result;

template <typename K>
Result<Buffer> calculate_relower(const OperatorOption& option, const TensorMap& tensors) {
  const K& op = kind_record<K>(option);
  Tensor copy = *TRY(tensors.get(op.input));
  const Tensor* output = TRY(tensors.get(op.output));
  TRY(copy.relower_activation(output->shape()));
  return copy.buffer();
}

template Result<Buffer> calculate_relower<npu_ir::op::Repartition>(const OperatorOption&,
                                                                   const TensorMap&);
template Result<Buffer> calculate_relower<npu_ir::op::TensorDmaRepartition>(const OperatorOption&,
                                                                            const TensorMap&);
template Result<Buffer> calculate_relower<npu_ir::op::Reheight>(const OperatorOption&,
                                                                const TensorMap&);
template Result<Buffer> calculate_relower<npu_ir::op::AlignedRepartition>(const OperatorOption&,
                                                                          const TensorMap&);

Result<Buffer> calculate_permute(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::Permute>(option);
  Tensor copy = *TRY(tensors.get(op.input));
  TRY(copy.permute(op.perm));
  return copy.buffer();
}

}  // namespace npu_executor
