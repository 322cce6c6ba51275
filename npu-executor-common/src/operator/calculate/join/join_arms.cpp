// Concatenation, LowLevelConcatenation, Alias and Coalesce.
#include "npu-executor-common/src/operator/calculate/join/join_arms.h"

namespace npu_executor {

using npu_ir::OperatorOption;
using npu_ir_common::Axis;
using npu_ir_common::AxisSlice;
using npu_ir_common::Buffer;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_ir_common::TensorShape;
using npu_utils::Result;

namespace {

template <typename K>
Result<Buffer> concatenate_kind(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<K>(option);
  const Tensor* output = TRY(tensors.get(op.output));
  std::vector<Tensor> inputs;
  inputs.reserve(op.inputs.size());
  for (const auto& index : op.inputs) inputs.push_back(*TRY(tensors.get(index)));
  const Tensor joined =
      TRY(concatenate(inputs, output->shape(), output->element_type(), op.axis.position()));
  return joined.buffer();
}

}  // namespace

Result<Buffer> calculate_concatenation(const OperatorOption& option, const TensorMap& tensors) {
  return concatenate_kind<npu_ir::op::Concatenation>(option, tensors);
}

Result<Buffer> calculate_low_level_concatenation(const OperatorOption& option,
                                                 const TensorMap& tensors) {
  return concatenate_kind<npu_ir::op::LowLevelConcatenation>(option, tensors);
}

Result<Buffer> calculate_alias(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::Alias>(option);
  const Tensor* output = TRY(tensors.get(op.output));
  const auto* lowered = TRY(output->shape().as_lowered_activation());
  npu_ir_common::LabeledShape plain = lowered->to_grouped_labeled_shape();

  std::vector<Tensor> bands;
  const std::size_t n = std::min(op.inputs.size(), op.heights.size());
  for (std::size_t i = 0; i < n; ++i) {
    Tensor band = *TRY(tensors.get(op.inputs[i]));
    npu_ir_common::AxisIndex height{};
    if (const auto* own =
            std::get_if<npu_ir_common::LoweredActivationShape>(&band.shape().inner())) {
      const TensorShape unlowered(own->to_grouped_labeled_shape());
      height = TRY(unlowered.axis_index(Axis::Height));
      TRY(band.unlower_activation(unlowered));
    } else {
      if (!band.shape().is_labeled())
        return npu_utils::fail("assertion failed: tensor.shape.is_labeled()");
      TRY(band.convert_to_shape(plain.axis_size_map.axes()));
      height = TRY(band.shape().axis_index(Axis::Height));
    }
    const AxisSlice cut{i == 0 ? op.offset : 0, op.heights[i], height, 1};
    TRY(band.slice(std::span(&cut, 1)));
    bands.push_back(std::move(band));
  }

  std::uint64_t total = 0;
  for (std::uint64_t h : op.heights) {
    if (h > UINT64_MAX - total) return npu_utils::fail("attempt to add with overflow");
    total += h;
  }
  TensorShape joined_shape(plain);
  TRY(joined_shape.set_size_of(Axis::Height, total));
  const npu_ir_common::AxisIndex height = TRY(joined_shape.axis_index(Axis::Height));
  Tensor joined = TRY(concatenate(bands, joined_shape, output->element_type(), height.position()));
  TRY(joined.lower_activation(*lowered));
  return joined.buffer();
}

Result<Buffer> calculate_coalesce(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::Coalesce>(option);
  const Tensor* output = TRY(tensors.get(op.output));
  // Zeroed storage: positions no input covers read 0.
  Tensor target = TRY(Tensor::create(output->shape(), output->element_type(),
                                     TRY(Buffer::alloc(output->byte_size()))));
  const std::size_t n = std::min(op.inputs.size(), op.offset.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Tensor* input = TRY(tensors.get(op.inputs[i]));
    if (op.offset[i] > static_cast<std::uint64_t>(INT64_MAX))
      return npu_utils::fail("Coalesce offset {} does not fit a signed 64-bit offset",
                             op.offset[i]);
    TensorShape placed = input->shape();
    TRY(placed.set_base_offset(static_cast<std::int64_t>(op.offset[i])));
    target.set_shape(std::move(placed));
    TRY(target.assign_buffer(input->shape(), input->buffer()));
  }
  return target.buffer();
}

}  // namespace npu_executor
