// Einsum and LowLevelEinsum: the records read, the tensors looked up, the
// letters made, and the einsum calculation called.
#include "npu-executor-common/src/operator/calculate/einsum/einsum_arms.h"

#include "npu-executor-common/src/operator/calculate/einsum/axis_labels.h"
#include "npu-executor-common/src/operator/calculate/einsum/einsum_calculation.h"
#include "npu-utils/src/ndarray/view.h"
#include "npu-utils/src/numbers/bf16.h"

namespace npu_executor {

namespace nd = npu_utils::nd;
using npu_ir::OperatorOption;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_utils::Result;

namespace {

// The dense result, row-major in the output's logical sizes, written where
// the output's layout puts each element (alignment slots stay zero).
template <typename T>
Result<Buffer> laid_out(const Tensor& output, const Buffer& dense) {
  Tensor placed = TRY(Tensor::create(output.shape(), output.element_type(),
                                     TRY(Buffer::alloc(output.size_in_bytes()))));
  const nd::ViewMut<T> target = TRY(placed.view_mut<T>());
  TRY(target.assign(TRY(nd::View<T>::from_shape(dense.as_typed_slice<T>(), target.shape()))));
  return placed.buffer();
}

// The tensor under an operator's optional index: none when the record
// gives no index or the map holds nothing under it (an absent optional
// input, not a failure).
const Tensor* optional_tensor(const TensorMap& tensors,
                              const std::optional<npu_ir_common::TensorIndex>& index) {
  if (!index) return nullptr;
  auto found = tensors.get(*index);
  return found ? *found : nullptr;
}

}  // namespace

Result<Buffer> calculate_einsum_operator(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::Einsum>(option);
  if (op.inputs.size() != 2) return npu_utils::fail("the number of inputs should be 2");
  const Tensor* lhs = TRY(tensors.get(op.inputs[0]));
  const Tensor* rhs = TRY(tensors.get(op.inputs[1]));
  const Tensor* output = TRY(tensors.get(op.output));
  if (op.input_equations.size() < 2)
    return npu_utils::fail("Einsum has {} input equations for its 2 inputs",
                           op.input_equations.size());
  const Tensor* bias = optional_tensor(tensors, op.bias_opt);
  return calculate_einsum(*lhs, *rhs, *output, op.input_equations[0], op.input_equations[1],
                          op.output_equation, bias, op.bias_equation);
}

Result<Buffer> calculate_low_level_einsum(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::LowLevelEinsum>(option);
  const Tensor* input = TRY(tensors.get(op.input));
  const Tensor* filter = TRY(tensors.get(op.filter));
  const Tensor output = *TRY(tensors.get(op.output));
  const EinsumLetterMap letters =
      TRY(einsum_letter_map({op.input_equation, op.filter_equation, op.output_equation}));
  const std::string input_letters = einsum_subscripts(op.input_equation, letters);
  const std::string filter_letters = einsum_subscripts(op.filter_equation, letters);
  const std::string output_letters = einsum_subscripts(op.output_equation, letters);
  const Buffer dense = TRY(calculate_einsum(*input, *filter, output, input_letters, filter_letters,
                                            output_letters, nullptr, ""));
  switch (output.element_type().kind()) {
    case ElementKind::Float32:
      return laid_out<float>(output, dense);
    case ElementKind::Bfloat16:
      return laid_out<npu_utils::bf16>(output, dense);
    default:  // Int8: calculate_einsum serves no other type
      return laid_out<std::int8_t>(output, dense);
  }
}

}  // namespace npu_executor
