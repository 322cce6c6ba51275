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

// Copies of the tensors under `indices`, in order (each sharing its storage
// with the stored tensor); the first failed lookup ends the list.
Result<std::vector<Tensor>> clone_tensors(const TensorMap& tensors,
                                          std::span<const npu_ir_common::TensorIndex> indices) {
  std::vector<Tensor> copies;
  copies.reserve(indices.size());
  for (const auto& index : indices) copies.push_back(*TRY(tensors.get(index)));
  return copies;
}

// The band of one Alias input: a copy of the input as a labeled tensor
// (a lowered input in its own grouped layout, a labeled one in the output's
// axis order), cut to `height` rows from row `start`.
Result<Tensor> prepare_alias_input(const TensorMap& tensors,
                                   const npu_ir_common::LabeledShape& output_layout,
                                   npu_ir_common::TensorIndex input, std::uint64_t height,
                                   std::uint64_t start) {
  Tensor band = *TRY(tensors.get(input));
  npu_ir_common::AxisIndex rows{};
  if (const auto* own = std::get_if<npu_ir_common::LoweredActivationShape>(&band.shape().inner())) {
    const TensorShape unlowered(own->to_grouped_labeled_shape());
    rows = TRY(unlowered.axis_index(Axis::Height));
    TRY(band.unlower_activation(unlowered));
  } else {
    if (!band.shape().is_labeled())
      return npu_utils::fail("assertion failed: tensor.shape.is_labeled()");
    TRY(band.convert_to_shape(output_layout.axis_size_map.axes()));
    rows = TRY(band.shape().axis_index(Axis::Height));
  }
  const AxisSlice cut{start, height, rows, 1};
  TRY(band.slice(std::span(&cut, 1)));
  return band;
}

// One band per (input, height) pair, as many as the shorter list, from row
// `offset` of the first input and row 0 of every later one; the first
// failing input ends the list.
Result<std::vector<Tensor>> alias_input_slices(const TensorMap& tensors,
                                               const npu_ir_common::LabeledShape& output_layout,
                                               std::span<const npu_ir_common::TensorIndex> inputs,
                                               std::span<const std::uint64_t> heights,
                                               std::uint64_t offset) {
  std::vector<Tensor> bands;
  const std::size_t n = std::min(inputs.size(), heights.size());
  bands.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    bands.push_back(TRY(
        prepare_alias_input(tensors, output_layout, inputs[i], heights[i], i == 0 ? offset : 0)));
  return bands;
}

template <typename K>
Result<Buffer> concatenate_kind(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<K>(option);
  const Tensor* output = TRY(tensors.get(op.output));
  const std::vector<Tensor> inputs = TRY(clone_tensors(tensors, op.inputs));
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

  const std::vector<Tensor> bands =
      TRY(alias_input_slices(tensors, plain, op.inputs, op.heights, op.offset));

  std::uint64_t total = 0;
  for (std::uint64_t h : op.heights) {
    if (h > UINT64_MAX - total) return npu_utils::fail("attempt to add with overflow");
    total += h;
  }
  TensorShape joined_shape(plain);
  TRY(joined_shape.size_mut_of(Axis::Height, total));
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
