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
  const AxisSizeMap& m = target.axis_size_map;
  const std::uint64_t ho = TRY(lowering::size_in(m, Axis::HeightOuter));
  const std::uint64_t g2 = TRY(target.try_group_partitions());
  const std::uint64_t wo = TRY(lowering::size_in(m, Axis::WidthOuter));
  const std::uint64_t c = TRY(lowering::size_in(m, Axis::Channel));
  const std::uint64_t wt = TRY(lowering::size_in(m, Axis::Width));
  const std::uint64_t og = target.original_group;
  const std::uint64_t ow = target.original_width;
  TRY(lowering::check_has_axes(shape_));
  const auto width = shape_.size_of(Axis::Width);
  if (!width) return npu_utils::fail("there is no `W` in {}", to_string(shape_));
  if (og == 0) return npu_utils::fail(npu_utils::kRemainderByZero);
  const std::uint64_t q = TRY(lowering::exact_div(*width, og, "bias values"));

  // Value k of a group is stored at slice k / ow, place k mod ow of its
  // Width x Channel block (broadcast: slice k / C, channel k mod C); a value
  // without a place would be lost.
  const std::uint64_t slice_run = TRY(lowering::mul(ow, wo));
  const std::uint64_t block = TRY(lowering::mul(wt, c));
  const std::uint64_t kept = target.broadcasted ? TRY(lowering::mul(wo, c))
                             : block < ow       ? std::min(slice_run, block)
                                                : slice_run;
  if (q > kept) {
    return npu_utils::fail("lowering {} bias values per group into {} would drop all but {}", q,
                           to_string(target), kept);
  }

  Tensor x = *this;
  TRY(x.reshape(TensorShape(lowering::labeled({{Axis::Group, og}, {Axis::Width, q}}))));
  const std::array<std::uint64_t, 2> first = {g2, slice_run};
  TRY(x.align_axes(first));
  if (target.broadcasted) {
    const std::array<AxisSlice, 1> cut = {keep(1, TRY(lowering::mul(wo, c)))};
    TRY(x.slice(cut));
  }
  const std::uint64_t run = target.broadcasted ? c : ow;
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
  TRY(lowering::expect_same_map(x.shape_.axis_size_map(), m));
  x.shape_ = TensorShape(target);
  *this = std::move(x);
  return {};
}

npu_utils::Result<void> Tensor::unlower_bias(std::uint64_t groups, std::uint64_t per_group) {
  const LoweredBiasShape* s = TRY(shape_.as_lowered_bias());
  const LoweredBiasShape b = *s;
  const AxisSizeMap& m = b.axis_size_map;
  const std::uint64_t ho = TRY(lowering::size_in(m, Axis::HeightOuter));
  const std::uint64_t g2 = TRY(b.try_group_partitions());
  const std::uint64_t wo = TRY(lowering::size_in(m, Axis::WidthOuter));
  const std::uint64_t wt = TRY(lowering::size_in(m, Axis::Width));
  const std::uint64_t c = TRY(lowering::size_in(m, Axis::Channel));
  const std::uint64_t h = TRY(lowering::size_in(m, Axis::Height));
  const std::uint64_t ow = b.original_width;

  Tensor x = *this;
  TRY(x.convert_to_shape(AxisSet{Axis::HeightOuter, Axis::GroupOuter, Axis::WidthOuter, Axis::Width,
                                 Axis::Channel, Axis::Height}));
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
