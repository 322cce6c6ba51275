// Bias lowering and read-back: a plain bias of groups x values into the
// device layout HeightOuter, GroupOuter, WidthOuter, Width, Height, Channel
// (groups padded to a power of two, each group's values cut into WidthOuter
// slices laid out as Width x Channel blocks, every HeightOuter row a copy),
// and back into a one-axis bias.
#include "npu-ir-common/src/lowering/lowering_support.h"
#include "npu-ir-common/src/shape/static_tables.h"
#include "npu-ir-common/src/tensor.h"

namespace npu_ir_common {

namespace {

AxisSlice keep(std::size_t position, std::uint64_t length) {
  return AxisSlice{0, length, AxisIndex(static_cast<std::uint8_t>(position)), 1};
}

}  // namespace

npu_utils::Result<void> Tensor::lower_bias(const LoweredBiasShape& target) {
  // A record from a compiled program: its axes' absence is an error here,
  // and the sizes below are then read by the shape's own queries.
  TRY(target.check_record());
  const std::uint64_t ho = target.height_outer();
  const std::uint64_t g2 = target.group_partitions();
  const std::uint64_t wo = target.width_outer();
  const std::uint64_t c = target.channel();
  const std::uint64_t og = target.original_group;
  const std::uint64_t ow = target.original_width;
  const std::uint64_t width = TRY(shape_.try_size_ref_of(Axis::Width));
  if (og == 0) return npu_utils::fail(npu_utils::kRemainderByZero);
  const std::uint64_t q = TRY(lowering::exact_div(width, og, "bias values"));

  // Value k of a group is stored at slice k / ow, place k mod ow of its
  // Wt x Channel block (broadcast: slice k / C, channel k mod C). The values
  // without a place (k from ow x Wo on, places from Wt x C on) are not
  // stored: the alignments below cut them.
  const std::uint64_t slice_run = TRY(lowering::mul(ow, wo));
  Tensor x = *this;
  TRY(x.reshape(TensorShape(lowering::labeled({{Axis::Group, og}, {Axis::Width, q}}))));
  const std::array<std::uint64_t, 2> first = {g2, slice_run};
  TRY(x.align_axes(first));
  if (target.broadcasted) {
    const std::array<AxisSlice, 1> cut = {keep(1, TRY(lowering::mul(wo, c)))};
    TRY(x.slice(cut));
  }
  const std::uint64_t run = target.broadcasted ? c : ow;
  const std::uint64_t wt = target.slice_width();
  const std::uint64_t block = TRY(lowering::mul(wt, c));
  TRY(x.reshape(TensorShape(lowering::labeled({{Axis::HeightOuter, 1},
                                               {Axis::GroupOuter, g2},
                                               {Axis::WidthOuter, wo},
                                               {Axis::Width, run},
                                               {Axis::Height, 1}}))));
  const std::array<std::uint64_t, 5> second = {1, g2, wo, block, 1};
  TRY(x.align_axes(second));
  TRY(x.reshape(TensorShape(lowering::labeled({{Axis::HeightOuter, 1},
                                               {Axis::GroupOuter, g2},
                                               {Axis::WidthOuter, wo},
                                               {Axis::Width, wt},
                                               {Axis::Channel, c},
                                               {Axis::Height, 1}}))));
  if (ho == 0) return npu_utils::fail("lowered bias shape({}) has no rows", to_string(target));
  TRY(x.concatenate(AxisIndex(0), ho));
  TRY(x.convert_to_shape(HO_GO_WO_W_H_C_AXES()));
  TRY(lowering::expect_same_map(x.shape_.axis_size_map(), target.axis_size_map));
  x.shape_ = TensorShape(target);
  *this = std::move(x);
  return {};
}

npu_utils::Result<void> Tensor::unlower_bias(std::uint64_t groups, std::uint64_t per_group) {
  const LoweredBiasShape* s = TRY(shape_.as_lowered_bias());
  const LoweredBiasShape b = *s;
  TRY(b.check_record());
  const std::uint64_t ow = b.original_width;

  Tensor x = *this;
  TRY(x.convert_to_shape(AxisSet{Axis::HeightOuter, Axis::GroupOuter, Axis::WidthOuter, Axis::Width,
                                 Axis::Channel, Axis::Height}));
  // The conversion found all six axes, Height among them.
  const std::uint64_t ho = b.height_outer();
  const std::uint64_t g2 = b.group_partitions();
  const std::uint64_t wo = b.width_outer();
  const std::uint64_t wt = b.slice_width();
  const std::uint64_t c = b.channel();
  const std::uint64_t h = b.height();
  TRY(x.reshape(TensorShape(lowering::labeled({{Axis::HeightOuter, ho},
                                               {Axis::GroupOuter, g2},
                                               {Axis::WidthOuter, wo},
                                               {Axis::Width, TRY(lowering::mul(wt, c))},
                                               {Axis::Height, h}}))));
  if (b.broadcasted) {
    const std::uint64_t copies = (TRY(lowering::div(ow, c)) * c == ow) ? ow / c : ow / c + 1;
    if (copies == 0)
      return npu_utils::fail("lowered bias shape({}) has an original width of 0", to_string(b));
    TRY(x.concatenate(AxisIndex(bias_width_position()), copies));
  }
  // The merged width and channel stand where the width stands in the lowered
  // order, so its positions hold here too.
  const std::array<AxisSlice, 4> cuts = {
      keep(bias_height_outer_position(), 1), keep(bias_group_outer_position(), groups),
      keep(bias_width_position(), ow), keep(bias_height_position(), 1)};
  TRY(x.slice(cuts));
  TRY(x.reshape(TensorShape(LabeledShape::new_2d({groups, TRY(lowering::mul(ow, wo))}))));
  const std::array<AxisSlice, 1> values = {keep(1, per_group)};
  TRY(x.slice(values));
  x.shape_ = TensorShape(LabeledShape::new_1d(TRY(lowering::mul(groups, per_group))));
  *this = std::move(x);
  return {};
}

}  // namespace npu_ir_common
