// Lower, Unlower, their low-level forms, LowerFilter, LowerBias, LowerTable.
#include "npu-executor-common/src/operator/calculate/layout/layout_arms.h"

#include "npu-ir/src/common/operator/kinds/table_and_cast.h"

namespace npu_executor {

using npu_ir::OperatorOption;
using npu_ir_common::Buffer;
using npu_ir_common::LoweredActivationShape;
using npu_ir_common::Tensor;
using npu_ir_common::TensorIndex;
using npu_ir_common::TensorMap;
using npu_utils::Result;

namespace {

constexpr const char* kIrregular = "Given tensor shape guarantees a regular shape.";

enum class Path : std::uint8_t { General, Regular };

Result<Buffer> lower(TensorIndex input_index, TensorIndex output_index, const TensorMap& tensors,
                     Path path) {
  const Tensor* output = TRY(tensors.get(output_index));
  const npu_ir_common::TensorShape& target = output->shape();
  if (const auto* lowered = std::get_if<LoweredActivationShape>(&target.inner())) {
    const Tensor* input = TRY(tensors.get(input_index));
    if (path == Path::Regular && !input->shape().is_four_axis_lowered_order(*lowered))
      return npu_utils::fail(kIrregular);
    // Already in the output's layout: nothing to do (the tensor layer's
    // lowering refuses a lowered source).
    if (path == Path::General && input->shape() == target) return input->buffer();
    Tensor copy = *input;
    if (path == Path::Regular) {
      TRY(copy.lower_activation_simple(*lowered));
    } else {
      TRY(copy.lower_activation(*lowered));
    }
    return copy.buffer();
  }
  if (target.is_projection()) {
    // The output's storage, fresh and zeroed: slots no input element
    // reaches (alignment) read 0.
    Tensor projected = output->empty_like();
    const Tensor* input = TRY(tensors.get(input_index));
    const npu_ir_common::OriginalShape plain = TRY(input->shape().to_original_shape());
    TRY(projected.scatter_axes(plain, input->buffer()));
    return projected.buffer();
  }
  return npu_utils::fail(npu_ir_common::kNotImplemented);
}

Result<Buffer> unlower(TensorIndex input_index, TensorIndex output_index, const TensorMap& tensors,
                       Path path) {
  const Tensor* input = TRY(tensors.get(input_index));
  const npu_ir_common::TensorShape& source = input->shape();
  if (const auto* lowered = std::get_if<LoweredActivationShape>(&source.inner())) {
    const Tensor* output = TRY(tensors.get(output_index));
    if (path == Path::Regular && !output->shape().is_four_axis_lowered_order(*lowered))
      return npu_utils::fail(kIrregular);
    Tensor copy = *input;
    if (path == Path::Regular) {
      TRY(copy.unlower_activation_simple(output->shape()));
    } else {
      TRY(copy.unlower_activation(output->shape()));
    }
    return copy.buffer();
  }
  if (source.is_projection()) {
    const Tensor* output = TRY(tensors.get(output_index));
    const npu_ir_common::OriginalShape plain = TRY(output->shape().to_original_shape());
    return input->gather_axes(plain);
  }
  return npu_utils::fail(npu_ir_common::kNotImplemented);
}

// The input re-laid into the output's lowered shape of kind S, taken with
// `as` ("tensor shape({}) should be a lowered ...") and applied with `lay`.
template <typename S>
Result<Buffer> lower_weights(TensorIndex input_index, TensorIndex output_index,
                             const TensorMap& tensors,
                             Result<const S*> (npu_ir_common::TensorShape::*as)() const,
                             Result<void> (Tensor::*lay)(const S&)) {
  Tensor copy = *TRY(tensors.get(input_index));
  const Tensor* output = TRY(tensors.get(output_index));
  const S* target = TRY((output->shape().*as)());
  TRY((copy.*lay)(*target));
  return copy.buffer();
}

}  // namespace

Result<Buffer> calculate_lower(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::Lower>(option);
  return lower(op.input, op.output, tensors, Path::General);
}

Result<Buffer> calculate_low_level_lower(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::LowLevelLower>(option);
  return lower(op.input, op.output, tensors, Path::Regular);
}

Result<Buffer> calculate_unlower(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::Unlower>(option);
  return unlower(op.input, op.output, tensors, Path::General);
}

Result<Buffer> calculate_low_level_unlower(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::LowLevelUnlower>(option);
  return unlower(op.input, op.output, tensors, Path::Regular);
}

Result<Buffer> calculate_lower_filter(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::LowerFilter>(option);
  return lower_weights(op.input, op.output, tensors, &npu_ir_common::TensorShape::as_lowered_filter,
                       &Tensor::lower_filter);
}

Result<Buffer> calculate_lower_bias(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::LowerBias>(option);
  return lower_weights(op.input, op.output, tensors, &npu_ir_common::TensorShape::as_lowered_bias,
                       &Tensor::lower_bias);
}

Result<Buffer> calculate_lower_table(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::LowerTable>(option);
  return lower_weights(op.input, op.output, tensors, &npu_ir_common::TensorShape::as_lowered_table,
                       &Tensor::lower_table);
}

}  // namespace npu_executor
