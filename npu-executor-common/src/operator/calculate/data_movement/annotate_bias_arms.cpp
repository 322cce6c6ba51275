// AnnotateBias: a lowered Int32 bias joined, along its Height axis, with
// each output channel's requantisation words, laid out like the bias.
#include "npu-alu/src/requant_params.h"
#include "npu-executor-common/src/operator/calculate/data_movement/data_movement_arms.h"
#include "npu-ir-common/src/buffer/buffer_view.h"
#include "npu-ir-common/src/shape/lowered_bias.h"
#include "npu-ir-common/src/shape/static_tables.h"
#include "npu-ir/src/common/operator/kinds/convolution.h"
#include "npu-utils/src/ndarray/join.h"

namespace npu_executor {

namespace nd = npu_utils::nd;
using npu_ir::OperatorOption;
using npu_ir_common::Axis;
using npu_ir_common::AxisSizeMap;
using npu_ir_common::Buffer;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_utils::Result;

std::vector<std::array<std::int32_t, 3>> requant_triples(
    std::span<const std::int8_t> shifts, std::span<const std::int32_t> multipliers) {
  std::vector<std::array<std::int32_t, 3>> out;
  const std::size_t n = std::min(shifts.size(), multipliers.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int8_t shift = shifts[i];
    // The right shift is negated in eight bits: -128 stays negative, 0.
    const auto right = static_cast<std::int8_t>(-shift);
    out.push_back({shift > 0 ? shift : 0, multipliers[i], right > 0 ? right : 0});
  }
  return out;
}

Result<Buffer> calculate_annotate_bias(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::AnnotateBias>(option);
  const Tensor* bias = TRY(tensors.get(op.input));
  if (op.filter_scales.empty())
    return npu_utils::fail("AnnotateBias needs at least one filter scale");
  // The channels' words first, then the bias's layout.
  const npu_alu::ConvRequantParams params = TRY(npu_alu::ConvRequantParams::create(
      op.filter_scales, 0, {0}, 0, op.input_scale, op.output_scale));
  std::vector<std::array<std::int32_t, 3>> triples =
      requant_triples(params.left_shift, params.multiplier);
  const npu_ir_common::LoweredBiasShape shape = *TRY(bias->shape().as_lowered_bias());
  TRY(shape.check_record());
  const std::uint64_t groups = shape.original_group, per_group = shape.original_group_channels;
  // One scale serves every channel; a longer list is cut.
  triples.resize(groups * per_group, triples.front());

  const std::uint64_t ho = shape.height_outer();
  std::vector<std::int32_t> words;
  words.reserve(ho * triples.size() * 3);
  for (std::uint64_t h = 0; h < ho; ++h)
    for (const auto& t : triples) words.insert(words.end(), t.begin(), t.end());
  Tensor annotation =
      TRY(Tensor::create(npu_ir_common::TensorShape(npu_ir_common::LabeledShape::from_pairs(
                             std::vector<AxisSizeMap::Entry>{{Axis::HeightOuter, ho},
                                                             {Axis::Group, groups},
                                                             {Axis::Width, per_group},
                                                             {Axis::Height, 3}})),
                         bias->element_type(), Buffer::from_vec(std::move(words))));

  // Laid out like the bias: groups padded to a power of two, the channels
  // of a group split over WidthOuter, Width and Channel (zero point fill).
  const std::uint64_t width = shape.broadcasted ? shape.channel() : shape.original_width;
  TRY(annotation.remap_axes([&](Axis axis, std::uint64_t size) -> std::vector<AxisSizeMap::Entry> {
    if (axis == Axis::Group) return {{Axis::GroupOuter, shape.group_partitions()}};
    if (axis == Axis::Width) return {{Axis::WidthOuter, shape.width_outer()}, {Axis::Width, width}};
    return {{axis, size}};
  }));
  TRY(annotation.remap_axes([&](Axis axis, std::uint64_t size) -> std::vector<AxisSizeMap::Entry> {
    if (axis == Axis::Width)
      return {{Axis::Width, shape.slice_width()}, {Axis::Channel, shape.channel()}};
    return {{axis, size}};
  }));
  TRY(annotation.convert_to_shape(npu_ir_common::HO_GO_WO_W_H_C_AXES()));

  const nd::View<std::int32_t> words_view = TRY(annotation.aligned_view<std::int32_t>());
  const nd::View<std::int32_t> bias_view = TRY(bias->aligned_view<std::int32_t>());
  return npu_ir_common::Buffer::from_array(
      TRY(nd::concatenate<std::int32_t>(4, {bias_view, words_view})));
}

}  // namespace npu_executor
