// LowLevelTranspose, LowLevelTranspose2 and LowLevelIntraPad: a lowered
// tensor cut to a window, repeated along broadcast axes, re-laid in the
// output's axis order and placed in the output's window.
#include "npu-executor-common/src/operator/calculate/data_movement/data_movement_arms.h"
#include "npu-executor-common/src/operator/calculate/data_movement/element_block.h"
#include "npu-ir-common/src/shape/buffer_shape.h"
#include "npu-ir-common/src/tensor/pad_forms.h"
#include "npu-ir/src/common/operator/kinds/tensor_layout.h"
#include "npu-utils/src/permutation.h"

namespace npu_executor {

using npu_ir::OperatorOption;
using npu_ir_common::AxisIndex;
using npu_ir_common::AxisSlice;
using npu_ir_common::AxisTag;
using npu_ir_common::Buffer;
using npu_ir_common::PadRequest;
using npu_ir_common::Tensor;
using npu_ir_common::TensorIndex;
using npu_ir_common::TensorMap;
using npu_ir_common::TensorShape;
using npu_utils::Result;

namespace {

// The part of the axis after a window of `offset` + `size` elements, or
// the error naming the window that does not fit.
Result<std::uint64_t> rest_after(std::uint64_t extent, std::uint64_t offset, std::uint64_t size,
                                 std::string_view axis) {
  // The offset is tested first, so `extent - offset` cannot wrap and no sum of offset and size is
  // formed that could overflow. With an extent of 10, a window of 5 from 3 leaves 2, while 8 from
  // 3 is refused because only 7 remain.
  if (offset > extent || size > extent - offset)
    return npu_utils::fail("a window of {} elements from {} does not fit axis {} of {}", size,
                           offset, axis, extent);
  return extent - offset - size;
}

// Per trim entry (tag, (leading, trailing)): the tag, the leading count and
// the length kept between the two trims. A tag the shape lacks, or trims
// longer than the axis (whose kept length would wrap), are refused.
Result<std::vector<TaggedWindow>> intra_pad_extents(const TensorShape& shape,
                                                    std::span<const TaggedWindow> trims) {
  std::vector<TaggedWindow> kept;
  kept.reserve(trims.size());
  for (const auto& [tag, pads] : trims) {
    const auto [leading, trailing] = pads;
    const auto extent = shape.size_of_tag(tag);
    if (!extent) return npu_utils::fail("called `Option::unwrap()` on a `None` value");
    // The same order of tests as in `rest_after` keeps the subtraction from wrapping. Trims that
    // together equal the extent pass and keep a length of 0.
    if (leading > *extent || trailing > *extent - leading)
      return npu_utils::fail("LowLevelIntraPad pads {} and {} exceed axis {} of {}", leading,
                             trailing, to_string(tag), *extent);
    // An axis of 16 trimmed by 2 and 3 gives the window (2, 11).
    kept.emplace_back(tag, std::tuple{leading, *extent - leading - trailing});
  }
  return kept;
}

using AxisWindow = std::tuple<npu_ir_common::Axis, std::tuple<std::uint64_t, std::uint64_t>>;

// One slicing record per (axis, (offset, size)) entry, in order, at the
// axis's position in the shape's axis map; an axis the map lacks is the
// lookup's error.
Result<std::vector<AxisSlice>> input_slice_specs(
    std::span<const AxisWindow> entries, const npu_ir_common::LoweredActivationShape& shape) {
  std::vector<AxisSlice> cuts;
  cuts.reserve(entries.size());
  for (const auto& [axis, window] : entries) {
    const auto [offset, size] = window;
    cuts.push_back({offset, size, TRY(shape.axis_size_map().position(axis)), 1});
  }
  return cuts;
}

// Repeats position 0 of the axis `count` times.
Result<void> repeat_first(Tensor& t, AxisIndex axis, std::uint64_t count) {
  // The axis is first cut to one element, so whatever it held past position 0 is dropped and its
  // new length depends on `count` alone: an axis of 4 repeated 3 times ends with 3 elements, not
  // 12.
  const AxisSlice first{0, 1, axis, 1};
  TRY(t.slice(std::span(&first, 1)));
  return t.concatenate(axis, count);
}

}  // namespace

// The steps run in a fixed order: cut the input window, repeat the broadcast axes, add the
// output's alignment padding while changing the axis order, then pad out to the output's extents.
// Each step reshapes `t`, so axis indices are looked up again from its current shape.
Result<Buffer> calculate_low_level_transpose(const OperatorOption& option,
                                             const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::LowLevelTranspose>(option);
  Tensor t = *TRY(tensors.get(op.input));
  const Tensor* output = TRY(tensors.get(op.output));
  // Held as a copy, since `t` is reshaped below while `from` must still describe the uncut input.
  const npu_ir_common::LoweredActivationShape from = *TRY(t.shape().as_lowered_activation());
  const npu_ir_common::LoweredActivationShape to = *TRY(output->shape().as_lowered_activation());

  // Cutting comes before repeating, so an axis that is both cut and broadcast repeats the first
  // element of its window, not element 0 of the input axis.
  TRY(t.slice(TRY(input_slice_specs(op.input_slice, from))));

  for (const npu_ir_common::Axis axis : op.broadcast_axes) {
    // A window in `output_slice` takes precedence over the output's full size, because the
    // placement at the end adds the rest. For an output axis of 8 with window (2, 4), the axis is
    // repeated 4 times here and later padded by 2 on each side; without a window it is repeated 8
    // times.
    const auto named = std::ranges::find_if(op.output_slice,
                                            [&](const auto& e) { return std::get<0>(e) == axis; });
    std::optional<std::uint64_t> target;
    if (named != op.output_slice.end())
      target = std::get<1>(std::get<1>(*named));
    else
      target = to.axis_size(axis);
    if (!target)
      return npu_utils::fail(
          "LowLevelTranspose repeats {} but neither the output nor its slices name it", axis);
    TRY(repeat_first(t, TRY(t.shape().axis_index(axis)), *target));
  }

  // The output's last axis ends with its alignment padding (zero point).
  const npu_ir_common::Axis last = to.last_axis();
  const std::uint64_t padding = to.last_axis_padding();
  // Finds the axis at the time of the call, so it serves both branches below, before and after the
  // axis order changes.
  auto pad_last = [&]() -> Result<void> {
    const PadRequest pad{0, TRY(t.shape().axis_index(last)), TRY(signed_padding(padding))};
    return t.pad(std::span(&pad, 1), npu_ir_common::PadValue::Zero);
  };
  if (from.last_axis() == last) {
    TRY(t.convert_to_shape(to.axis_size_map().axes()));
    TRY(pad_last());
  } else {
    // The innermost axis changes here. The old one is cut to its own size before it moves, and the
    // output's last axis is padded while it still stands in the input's order.
    const npu_ir_common::Axis own_last = t.shape().last_axis();
    const AxisSlice unaligned{0, TRY(t.shape().size_of(own_last)),
                              TRY(t.shape().axis_index(own_last)), 1};
    TRY(t.slice(std::span(&unaligned, 1)));
    TRY(pad_last());
    TRY(t.convert_to_shape(to.axis_size_map().axes()));
  }

  // An axis of 16 with window (4, 8) is padded by 4 before and 4 after. The amounts come from the
  // window's size, so the tensor's axis must already have that length to end at the full extent.
  std::vector<PadRequest> place;
  for (const auto& [axis, window] : op.output_slice) {
    const auto [offset, size] = window;
    const std::uint64_t extent = TRY(to.axis_size_map().size(axis));
    const std::uint64_t after = TRY(rest_after(extent, offset, size, fmt::format("{}", axis)));
    place.push_back(
        {TRY(signed_padding(offset)), TRY(t.shape().axis_index(axis)), TRY(signed_padding(after))});
  }
  TRY(t.pad(place, npu_ir_common::PadValue::Zero));
  return t.buffer();
}

// Works on buffer shapes, where axes are found by tag, so input and output may be of different
// shape kinds as long as both convert to one.
Result<Buffer> transpose_by_axis_labels(const TensorMap& tensors, TensorIndex input,
                                        TensorIndex output,
                                        std::span<const TaggedWindow> input_slice,
                                        std::span<const TaggedWindow> output_slice,
                                        std::span<const AxisTag> broadcast_axes) {
  Tensor t = *TRY(tensors.get(input));
  const Tensor* out = TRY(tensors.get(output));
  const std::optional<npu_ir_common::BufferShape> from = t.shape().to_buffer_shape();
  if (!from) return npu_utils::fail("unsupported input_shape({})", to_string(t.shape()));
  const std::optional<npu_ir_common::BufferShape> to = out->shape().to_buffer_shape();
  if (!to) return npu_utils::fail("unsupported output_shape({})", to_string(out->shape()));
  t.set_shape(TensorShape(*from));

  // Reads the current shape of `t` on each call; an index obtained before the permutation must not
  // be reused after it.
  auto position = [&](const AxisTag& tag) -> Result<AxisIndex> {
    return AxisIndex::from_position(TRY(t.shape().axis_index_of_tag(tag)));
  };
  // Repeating comes before cutting here, the reverse of `calculate_low_level_transpose`: element 0
  // of the whole input axis is repeated, and a window on the same axis then cuts the repeated
  // axis.
  for (const AxisTag& tag : broadcast_axes) {
    const auto named =
        std::ranges::find_if(output_slice, [&](const auto& e) { return std::get<0>(e) == tag; });
    std::uint64_t target = 0;
    if (named != output_slice.end())
      target = std::get<1>(std::get<1>(*named));
    else if (const auto* entry = to->axis_by_tag(tag))
      target = entry->size;
    else
      return npu_utils::fail("{} does not exist in {}.", to_string(tag), to_string(*to));
    TRY(repeat_first(t, TRY(position(tag)), target));
  }
  std::vector<AxisSlice> cuts;
  for (const auto& [tag, window] : input_slice)
    cuts.push_back({std::get<0>(window), std::get<1>(window), TRY(position(tag)), 1});
  TRY(t.slice(cuts));

  // Both tag lists must be in their final form here: the tensor's is read after the cuts, and the
  // permutation is found by matching tags, not sizes.
  const std::vector<npu_ir_common::AxisTagSize> from_axes = TRY(t.shape().as_buffer())->axes();
  const std::vector<npu_ir_common::AxisTagSize> to_axes = to->axes();
  std::vector<AxisTag> from_tags, to_tags;
  for (const auto& e : from_axes) from_tags.push_back(e.tag);
  for (const auto& e : to_axes) to_tags.push_back(e.tag);
  const npu_utils::Permutation order = TRY(npu_utils::Permutation::apply(from_tags, to_tags));
  std::vector<std::uint64_t> positions(order.positions().begin(), order.positions().end());
  TRY(t.permute(positions));

  // The axes now come in the output's order, so its positions are the
  // tensor's.
  std::vector<npu_ir_common::TagPlacement> placements;
  placements.reserve(output_slice.size());
  for (const auto& [tag, window] : output_slice)
    placements.push_back({tag, std::get<0>(window), std::get<1>(window)});
  TRY(t.pad(TRY(npu_ir_common::pad_requests_within(placements, *to)),
            npu_ir_common::PadValue::Zero));
  // The tagged form served only the steps above; the output's own shape is put back once the
  // padding, which depends on the tagged axes, is done.
  t.set_shape(out->shape());
  return t.buffer();
}

// Differs from `calculate_low_level_transpose` in naming axes by tag, and so does not require
// lowered activations.
Result<Buffer> calculate_low_level_transpose2(const OperatorOption& option,
                                              const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::LowLevelTranspose2>(option);
  return transpose_by_axis_labels(tensors, op.input, op.output, op.input_slice, op.output_slice,
                                  op.broadcast_axes);
}

Result<Buffer> calculate_low_level_intra_pad(const OperatorOption& option,
                                             const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::LowLevelIntraPad>(option);
  const Tensor* input = TRY(tensors.get(op.input));
  // Each listed axis keeps its inner part on both sides.
  const std::vector<TaggedWindow> windows = TRY(intra_pad_extents(input->shape(), op.output_pad));
  // The same windows cut the input and place the result, so the kept part returns to its old
  // offset and the trimmed ends become zero points. With an input and output axis of 16 trimmed by
  // 2 and 3, elements 2 to 12 stay in place, and 0 to 1 and 13 to 15 are overwritten.
  return transpose_by_axis_labels(tensors, op.input, op.output, windows, windows, {});
}

}  // namespace npu_executor
