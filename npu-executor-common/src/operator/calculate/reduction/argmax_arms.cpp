// ArgMax and TopOne: the position of each lane's maximum along one axis,
// written as plain integers of the output's width. TopOne reads a lowered
// activation: 8-bit class scores over the channels of a tensor whose other
// axes are 1 straight from the lowered layout, anything else after bringing
// it back to its labelled shape.
#include <limits>
#include <optional>
#include <vector>

#include "npu-alu/src/kernels/lane_kernels.h"
#include "npu-executor-common/src/operator/calculate/reduction/reduction_arms.h"
#include "npu-ir-common/src/buffer/buffer_view.h"
#include "npu-ir-common/src/shape/lowered_activation.h"
#include "npu-utils/src/numbers/bf16.h"

namespace npu_executor {

using npu_ir::OperatorOption;
using npu_ir_common::Axis;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::LabeledShape;
using npu_ir_common::LoweredActivationShape;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_utils::bf16;
using npu_utils::Result;

namespace {

// E is the element type compared and T the integer type the positions are written in. The view is
// typed as E, so the caller must already have matched E to the input's element kind.
template <typename E, typename T>
Result<Buffer> argmax_lanes(const Tensor& input, std::size_t axis, bool select_last_index) {
  auto indexes =
      TRY(npu_alu::argmax_along_axis<E, T>(TRY(input.aligned_view<E>()), axis, select_last_index));
  return npu_ir_common::Buffer::from_array(std::move(indexes));
}

// Second half of a two-step dispatch: argmax fixes E from the input's kind, and this picks T from
// the output's.
template <typename E>
Result<Buffer> argmax_of(const Tensor& input, ElementKind index, std::size_t axis,
                         bool select_last_index) {
  switch (index) {
    case ElementKind::Int8:
      return argmax_lanes<E, std::int8_t>(input, axis, select_last_index);
    case ElementKind::Int16:
      return argmax_lanes<E, std::int16_t>(input, axis, select_last_index);
    case ElementKind::Int32:
      return argmax_lanes<E, std::int32_t>(input, axis, select_last_index);
    // Only Int64 arrives here, because argmax has already refused each kind that index_type does
    // not know.
    default:
      return argmax_lanes<E, std::int64_t>(input, axis, select_last_index);
  }
}

// The largest index an index type holds, and its printed name.
struct IndexType {
  // Compared with the last position, not the axis size: an axis of 128 ends at 127 and fits Int8,
  // one of 129 does not.
  std::uint64_t max;
  const char* name;
};
// An empty result marks a kind that cannot hold positions; argmax turns it into its output error.
// A kind added here also needs its own case in argmax_of, or it would be written as 64-bit
// integers.
std::optional<IndexType> index_type(ElementKind kind) {
  switch (kind) {
    case ElementKind::Int8:
      return IndexType{127, "i8"};
    case ElementKind::Int16:
      return IndexType{32767, "i16"};
    case ElementKind::Int32:
      return IndexType{2147483647, "i32"};
    case ElementKind::Int64:
      return IndexType{std::numeric_limits<std::int64_t>::max(), "i64"};
    default:
      return std::nullopt;
  }
}

// Shared by ArgMax and the general path of TopOne. All checks come before any lane is read, the
// input's kind first, so a pair with both kinds unsupported reports the input.
Result<Buffer> argmax(const Tensor& input, const Tensor& output, std::uint64_t axis,
                      bool select_last_index) {
  const ElementKind in = input.element_type().kind();
  if (in != ElementKind::Float32 && in != ElementKind::Int8 && in != ElementKind::Bfloat16)
    return npu_utils::fail("not implemented: argmax calculate with input {}",
                           input.element_type().name());
  const ElementKind out = output.element_type().kind();
  const std::optional<IndexType> index = index_type(out);
  if (!index)
    return npu_utils::fail("not implemented: argmax calculate with output {}",
                           output.element_type().name());
  const std::vector<std::uint64_t> sizes = input.shape().unaligned_sizes();
  if (axis >= sizes.size())
    return npu_utils::fail("ArgMax axis {} is beyond the input's {} axes", axis, sizes.size());
  // n - 1 in unsigned arithmetic: an empty axis fits no type.
  if (sizes[axis] - 1 > index->max)
    return npu_utils::fail("argmax axis size({}) can't be converted into {}", sizes[axis],
                           index->name);
  switch (in) {
    case ElementKind::Float32:
      return argmax_of<float>(input, out, axis, select_last_index);
    case ElementKind::Int8:
      return argmax_of<std::int8_t>(input, out, axis, select_last_index);
    // Bfloat16 is the only kind left after the check at the top.
    default:
      return argmax_of<bf16>(input, out, axis, select_last_index);
  }
}

// Signed 8-bit scores over the channels of a lowered input whose labelled
// shape holds only batches and channels: per batch the first strictly
// greatest real channel, alignment channels never winning. The offsets are
// the lowered layout's for a height of 1.
Result<Buffer> top_one_direct(const Tensor& input, const LoweredActivationShape& lowered,
                              std::uint64_t channels) {
  const std::uint64_t batches = lowered.slice_batch();
  // An outer axis the lowered shape does not have counts as a single step.
  const std::uint64_t co = lowered.axis_size(Axis::ChannelOuter).value_or(1);
  const std::uint64_t ho = lowered.axis_size(Axis::HeightOuter).value_or(1);
  const std::uint64_t h = lowered.slice_height();
  const std::uint64_t cb = lowered.aligned_channel();
  const std::uint64_t wa = lowered.aligned_width();
  const bool order_a = lowered.is_n_ho_co_h_c_w();
  // With co = 2, cb = 4, wa = 8 and ho = 1 in this order, a batch takes 64 elements, and n = 1, o
  // = 1, c = 2 reads element 64 + 32 + 16 = 112, which is channel 6. In the other order the inner
  // loop ends at slice_channel while outer steps stay cb apart: with 6 and 8, o = 1, c = 0 reads
  // offset 8 as channel 6.
  const std::uint64_t block = order_a ? cb : lowered.slice_channel();
  // Keeps ho - 1 from wrapping around in unsigned arithmetic when ho is 0.
  const std::uint64_t outer = ho == 0 ? 0 : ho - 1;
  const std::uint64_t batch_step =
      order_a ? co * cb * wa * (1 + outer * h) : cb * co * (1 + h * outer * wa);
  const std::span<const std::int8_t> scores = input.buffer().as_typed_slice<std::int8_t>();
  // Starting from 0 matters: a batch whose scores are all -128 never beats the initial maximum and
  // so keeps channel 0, its first maximum.
  std::vector<std::int64_t> best(batches, 0);
  for (std::uint64_t n = 0; n < batches; ++n) {
    std::int8_t max = std::numeric_limits<std::int8_t>::min();
    for (std::uint64_t o = 0; o < co; ++o)
      for (std::uint64_t c = 0; c < block; ++c) {
        const std::uint64_t at = n * batch_step + (order_a ? o * cb * wa + c * wa : o * cb + c);
        // Tested before the score is read, and for alignment channels too, so a short buffer gives
        // an error even where the element could not win.
        if (at >= scores.size())
          return npu_utils::fail("TopOne reads element {} of a buffer of {} elements", at,
                                 scores.size());
        const std::uint64_t channel = o * block + c;
        // The strict comparison keeps the earliest of equal scores, which is why requests for the
        // last index never take this path.
        if (scores[at] > max && channel < channels) {
          max = scores[at];
          best[n] = static_cast<std::int64_t>(channel);
        }
      }
  }
  return Buffer::from_vec(std::move(best));
}

}  // namespace

// The axis counts in the input's own axis order; its range is checked in argmax.
Result<Buffer> calculate_argmax(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::ArgMax>(option);
  const Tensor* input = TRY(tensors.get(op.input));
  const Tensor* output = TRY(tensors.get(op.output));
  return argmax(*input, *output, op.axis, op.select_last_index);
}

// Both paths give positions along an axis of original_shape, not of the lowered shape. The direct
// path avoids copying and unlowering the tensor.
Result<Buffer> calculate_top_one(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::TopOne>(option);
  const Tensor* input = TRY(tensors.get(op.input));
  const Tensor* output = TRY(tensors.get(op.output));
  const LoweredActivationShape& lowered = *TRY(input->shape().as_lowered_activation());
  const auto& original = op.original_shape.axis_size_map;
  // Must come before axis_at and size_at, which take the same position.
  if (op.axis >= original.len())
    return npu_utils::fail("TopOne axis {} is beyond the original shape's {} axes", op.axis,
                           original.len());
  if (!op.select_last_index && original.axis_at(op.axis) == Axis::Channel) {
    // The batch size is read just below, so a shape without that axis is refused here, even if the
    // element kind would have led to the general path.
    if (!original.contains(Axis::Batch))
      return npu_utils::fail("axis {} does not exist.", npu_ir_common::axis_name(Axis::Batch));
    const std::uint64_t channels = original.size_at(op.axis);
    // For non-empty shapes this equality means that the remaining axes are all 1: 2 batches of
    // 1000 channels have volume 2000, while a height of 7 would make it 14000 and lead to the
    // general path.
    if (original.volume() == original[Axis::Batch] * channels &&
        input->element_type().kind() == ElementKind::Int8 &&
        (lowered.is_n_ho_co_h_c_w() || lowered.is_n_ho_co_h_w_c()))
      return top_one_direct(*input, lowered, channels);
  }
  // The tensor in the map is const and unlowering changes its tensor in place, so it works on a
  // copy. It has to precede argmax, whose axis would otherwise index the lowered sizes.
  Tensor copy = *input;
  TRY(copy.unlower_activation(op.original_shape));
  return argmax(copy, *output, op.axis, op.select_last_index);
}

}  // namespace npu_executor
