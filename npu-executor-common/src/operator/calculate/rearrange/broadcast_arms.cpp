// Broadcast and LowLevelBroadcast: one input repeated along axes, as a
// broadcast layout of its elements copied once.
#include <algorithm>

#include "npu-executor-common/src/operator/calculate/broadcast_operand.h"
#include "npu-executor-common/src/operator/calculate/data_movement/element_block.h"
#include "npu-executor-common/src/operator/calculate/rearrange/rearrange_arms.h"
#include "npu-ir-common/src/tensor/tensor_layout.h"

namespace npu_executor {

namespace nd = npu_utils::nd;
using npu_ir::OperatorOption;
using npu_ir_common::Axis;
using npu_ir_common::AxisIndex;
using npu_ir_common::AxisSlice;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_utils::Result;

namespace {

std::vector<std::size_t> as_index_sizes(const std::vector<std::uint64_t>& sizes) {
  return {sizes.begin(), sizes.end()};
}

// The elements repeated to `target` by the trailing-axis rule and copied
// once, row-major.
Result<Buffer> broadcast_tensor(ElementBlock block, const std::vector<std::uint64_t>& target) {
  block.layout = TRY(block.layout.broadcast_to(as_index_sizes(target)));
  return copy_out(block);
}

// The working copy's elements repeated into the output's valid sizes: a
// tensor like the copy with those sizes, written in its own layout.
Result<Tensor> low_level_broadcast(const Tensor& output, const Tensor& copy) {
  const std::vector<std::uint64_t> target = output.shape().unaligned_sizes();
  ElementBlock block = TRY(valid_block(copy));
  block.layout = TRY(block.layout.broadcast_to(as_index_sizes(target)));

  Tensor result = copy.empty_like();
  TRY(result.shape_mut().set_sizes(target));
  const npu_ir_common::StridedLayout placed = TRY(npu_ir_common::valid_layout(result.shape()));
  const nd::Layout dst = placed.to_array_shape();
  const std::optional<std::uint64_t> slots = result.shape().checked_aligned_volume();
  if (!slots) return nd::fail_shape(nd::ShapeErrorKind::Overflow);
  result.buffer_mut() = TRY(copy_to_new(block, dst, *slots));
  return result;
}

}  // namespace

Result<Buffer> calculate_broadcast(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::Broadcast>(option);
  const Tensor* input = TRY(tensors.get(op.input));
  const Tensor* output = TRY(tensors.get(op.output));
  return broadcast_tensor(TRY(aligned_block(*input)), output->shape().sizes());
}

namespace {

constexpr const char* kSliceHeightAssertion =
    "assertion failed: input.shape.as_lowered_activation()?.slice_height() >=\\n    "
    "output.shape.as_lowered_activation()?.slice_height()";

}  // namespace

Result<Buffer> calculate_low_level_broadcast(const OperatorOption& option,
                                             const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::LowLevelBroadcast>(option);
  Tensor copy = *TRY(tensors.get(op.input));
  const Tensor* output = TRY(tensors.get(op.output));
  const auto* from = TRY(copy.shape().as_lowered_activation());
  const auto* to = TRY(output->shape().as_lowered_activation());

  if (op.original_input_shape == op.original_output_shape) {
    // Nothing is repeated: every slice keeps its first rows.
    const std::uint64_t kept = TRY(to->axis_size_map().size(Axis::Height));
    if (TRY(from->axis_size_map().size(Axis::Height)) < kept)
      return npu_utils::fail(kSliceHeightAssertion);
    const AxisIndex height = TRY(copy.shape().axis_index(Axis::Height));
    const AxisSlice cut{0, kept, height, 1};
    TRY(copy.slice(std::span(&cut, 1)));
    return copy.buffer();
  }

  // Each axis to be repeated is cut to its first element.
  TRY(slice_broadcast_operand(copy, *output, op.original_input_shape, op.original_output_shape));

  // Packed Int4 moves one value per byte and is packed again at the end.
  const bool packed = copy.element_type().kind() == ElementKind::Int4;
  if (packed) copy = TRY(Tensor::decode_int4(std::move(copy)));
  Tensor result = TRY(low_level_broadcast(*output, copy));
  if (packed) result = TRY(Tensor::encode_int4(std::move(result)));
  TRY(result.validate());
  return result.buffer();
}

}  // namespace npu_executor
