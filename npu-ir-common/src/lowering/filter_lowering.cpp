// Filter lowering: a four-axis filter (Batch = output channels, Channel,
// Height, Width) widened for width dilation, its groups moved into group
// axes, every axis cut into the outer and inner parts of the device's
// slices, the groups folded into an outer axis, and the result brought into
// the unpacked lowered order before packing.
#include "npu-config/src/global_config.h"
#include "npu-ir-common/src/lowering/lowering_support.h"
#include "npu-ir-common/src/shape/static_tables.h"
#include "npu-ir-common/src/tensor.h"

namespace npu_ir_common {

namespace {

using lowering::div;
using lowering::exact_div;
using lowering::mul;
using lowering::Parts;
using lowering::reshape_to;
using lowering::size_of;

// An axis split: the named axes become their parts (cut or padded to the
// product first), every other axis stays itself.
npu_utils::Result<void> split(Tensor& t, std::initializer_list<std::pair<Axis, Parts>> rule) {
  const std::vector<std::pair<Axis, Parts>> named(rule);
  return t.remap_axes([&](Axis a, std::uint64_t size) -> Parts {
    for (const auto& [axis, parts] : named)
      if (axis == a) return parts;
    return {{a, size}};
  });
}

}  // namespace

npu_utils::Result<void> Tensor::dilate_filter_width(std::uint64_t dilation) {
  if (dilation == 1) return {};
  if (dilation == 0) return npu_utils::fail("assertion failed: a != 0");
  Tensor x = *this;
  TRY(lowering::check_has_axes(x.shape_));
  const AxisSet order = x.shape_.axes();
  TRY(x.convert_to_shape(NHCW_AXES()));
  LabeledShape saved = *TRY(x.shape_.as_labeled());
  const std::uint64_t w = TRY(size_of(x, Axis::Width));
  const std::uint64_t t = x.shape_.volume();
  const std::uint64_t rows = TRY(div(t, w));
  TRY(x.reshape(TensorShape(
      lowering::labeled({{Axis::Height, rows}, {Axis::WidthOuter, w}, {Axis::Width, 1}}))));
  const std::array<std::uint64_t, 3> sizes = {rows, w, dilation};
  TRY(x.align_axes(sizes));
  saved.axis_size_map[Axis::Width] = TRY(mul(w, dilation));
  TRY(x.reshape(TensorShape(saved)));
  TRY(x.convert_to_shape(order));
  *this = std::move(x);
  return {};
}

npu_utils::Result<void> Tensor::split_filter_groups(std::uint64_t groups,
                                                    std::uint64_t group_partitions,
                                                    std::uint64_t groups_join,
                                                    std::uint64_t groups_fork,
                                                    std::uint64_t group_max) {
  const std::uint64_t n = TRY(shape_.size_of(Axis::Batch));
  const std::uint64_t c = TRY(shape_.size_of(Axis::Channel));
  const std::uint64_t npg = TRY(exact_div(n, groups, "filters per group"));
  const std::uint64_t ncj = TRY(exact_div(c, groups_join, "channels per joined group"));
  const std::uint64_t npf = TRY(exact_div(npg, groups_fork, "filters per forked group"));
  Tensor x = *this;
  if (groups_join > groups_fork) {
    TRY(split(x, {{Axis::Batch, {{Axis::GroupOuter, groups}, {Axis::Batch, npg}}},
                  {Axis::Channel, {{Axis::Group, groups_join}, {Axis::Channel, ncj}}}}));
  } else {
    TRY(split(x, {{Axis::Batch,
                   {{Axis::GroupOuter, groups}, {Axis::Group, groups_fork}, {Axis::Batch, npf}}}}));
  }
  TRY(split(x, {{Axis::GroupOuter, {{Axis::GroupOuter, group_partitions}}},
                {Axis::Group, {{Axis::Group, group_max}}}}));
  *this = std::move(x);
  return {};
}

npu_utils::Result<void> Tensor::lower_filter(const LoweredFilterShape& target) {
  TRY(target.check_record());
  const AxisSizeMap& map = target.axis_size_map;
  const std::uint64_t co = TRY(target.channel_outer());
  const std::uint64_t no = TRY(target.batch_outer());
  const std::uint64_t rs = target.reg_slice_out_slices;
  const std::uint64_t b = target.aligned_batch();
  const std::uint64_t r = TRY(lowering::product({target.reg_slices, rs, b}));
  const std::uint64_t ob = target.dpe_slice_original_batch;
  const std::uint64_t dco = target.dpe_slice_channel_outer;
  const std::uint64_t ci = target.dpe_slice_channel_inner;
  const std::uint64_t ci_aligned = target.aligned_inner_channel();
  const std::uint64_t dc = TRY(mul(dco, ci_aligned));
  const std::uint64_t dh = target.dpe_slice_height;
  const std::uint64_t dw = target.dpe_slice_width;
  const std::uint64_t g = target.original_groups;
  const std::uint64_t gj = target.original_groups_join;
  const std::uint64_t gf = target.original_groups_fork;
  const std::uint64_t go = target.group_partitions();
  const std::uint64_t gjp = target.group_join_partitions();
  const std::uint64_t gfp = target.group_fork_partitions();
  const bool channel_partitioned = target.filter_layout == FilterLayout::ChannelPartitioned;
  std::uint64_t v = 1;
  if (channel_partitioned) {
    const std::uint64_t slices = TRY(div(gfp + rs - 1, rs));
    v = std::min(slices, no);
  }

  TRY(lowering::check_has_axes(shape_));
  const AxisSet axes = shape_.axes();
  if (axes.size() != 4 || !axes.contains(Axis::Batch) || !axes.contains(Axis::Channel) ||
      !axes.contains(Axis::Height) || !axes.contains(Axis::Width)) {
    return npu_utils::fail("filter shape({}) should hold exactly the axes N, C, H and W",
                           to_string(shape_));
  }
  Tensor x = *this;
  TRY(x.dilate_filter_width(target.width_dilation));
  TRY(x.split_filter_groups(g, go, gj, gf, std::max(gjp, gfp)));

  if (channel_partitioned) {
    const std::uint64_t fork_per_slice = TRY(div(gfp, v));
    TRY(split(x, {{Axis::Width, {{Axis::Width, dw}}},
                  {Axis::Height, {{Axis::Height, dh}}},
                  {Axis::Channel,
                   {{Axis::ChannelOuter, TRY(exact_div(co, gjp, "channel outer per join"))},
                    {Axis::Channel, TRY(mul(dco, ci))}}},
                  {Axis::Batch,
                   {{Axis::BatchOuter, TRY(exact_div(rs, fork_per_slice, "out slices per fork"))},
                    {Axis::WidthOuter, no / v},
                    {Axis::Batch, b}}}}));
    TRY(split(x, {{Axis::Channel, {{Axis::Channel, dc}}}}));
  } else if (target.batch_last) {
    TRY(split(x, {{Axis::Batch, {{Axis::BatchOuter, co}, {Axis::Batch, ob}}}}));
    TRY(split(x, {{Axis::Batch, {{Axis::Batch, b}, {Axis::WidthOuter, no}}}}));
    TRY(split(x, {{Axis::Width, {{Axis::Width, dw}}},
                  {Axis::Height, {{Axis::Height, dh}}},
                  {Axis::Channel, {{Axis::Channel, dc}}},
                  {Axis::Batch,
                   {{Axis::ChannelOuter, target.batch_partitions()},
                    {Axis::Batch, target.batch_per_partition()}}}}));
  } else {
    TRY(split(x, {{Axis::Channel,
                   {{Axis::ChannelOuter, TRY(exact_div(dco, gjp, "channel outer per join"))},
                    {Axis::Channel, ci}}}}));
    const std::uint64_t n = TRY(size_of(x, Axis::Batch));
    const std::uint64_t q = TRY(exact_div(co, gfp, "channel outer per fork"));
    const AxisIndex batch = TRY(x.shape_.axis_index(Axis::Batch));
    const std::array<AxisSlice, 1> cut = {AxisSlice{0, std::min(n, TRY(mul(q, r))), batch, 1}};
    TRY(x.slice(cut));
    TRY(split(x, {{Axis::Width, {{Axis::Width, dw}}},
                  {Axis::Height, {{Axis::Height, dh}}},
                  {Axis::Channel, {{Axis::Channel, ci_aligned}}},
                  {Axis::Batch, {{Axis::BatchOuter, q}, {Axis::Batch, r}}}}));
    TRY(split(x, {{Axis::Batch, {{Axis::Batch, b}, {Axis::WidthOuter, no}}}}));
  }
  if (gjp != 1 && gfp != 1) {
    return npu_utils::fail("group_join_partitions({}) == 1 || group_fork_partitions({}) == 1", gjp,
                           gfp);
  }
  // Fold the group axis into an outer axis.
  const std::uint64_t s_go = TRY(size_of(x, Axis::GroupOuter));
  const std::uint64_t s_g = TRY(size_of(x, Axis::Group));
  const std::uint64_t s_no = TRY(size_of(x, Axis::BatchOuter));
  const std::uint64_t s_wo = TRY(size_of(x, Axis::WidthOuter));
  const std::uint64_t s_n = TRY(size_of(x, Axis::Batch));
  const std::uint64_t s_co = TRY(size_of(x, Axis::ChannelOuter));
  const std::uint64_t s_c = TRY(size_of(x, Axis::Channel));
  const std::uint64_t s_h = TRY(size_of(x, Axis::Height));
  const std::uint64_t s_w = TRY(size_of(x, Axis::Width));
  if (gjp > gfp) {
    TRY(x.convert_to_shape(AxisSet{Axis::GroupOuter, Axis::BatchOuter, Axis::WidthOuter,
                                   Axis::Batch, Axis::Group, Axis::ChannelOuter, Axis::Channel,
                                   Axis::Height, Axis::Width}));
    const std::array<AxisSizeMap::Entry, 8> folded = {{{Axis::GroupOuter, s_go},
                                                       {Axis::BatchOuter, s_no},
                                                       {Axis::WidthOuter, s_wo},
                                                       {Axis::Batch, s_n},
                                                       {Axis::ChannelOuter, TRY(mul(s_g, s_co))},
                                                       {Axis::Channel, s_c},
                                                       {Axis::Height, s_h},
                                                       {Axis::Width, s_w}}};
    TRY(reshape_to(x, folded));
  } else {
    TRY(x.convert_to_shape(AxisSet{Axis::GroupOuter, Axis::Group, Axis::BatchOuter,
                                   Axis::WidthOuter, Axis::Batch, Axis::ChannelOuter, Axis::Channel,
                                   Axis::Height, Axis::Width}));
    const std::array<AxisSizeMap::Entry, 8> folded = {
        {{Axis::GroupOuter, s_go},
         {Axis::BatchOuter, TRY(mul(TRY(div(s_g, v)), s_no))},
         {Axis::WidthOuter, TRY(mul(v, s_wo))},
         {Axis::Batch, s_n},
         {Axis::ChannelOuter, s_co},
         {Axis::Channel, s_c},
         {Axis::Height, s_h},
         {Axis::Width, s_w}}};
    TRY(reshape_to(x, folded));
  }
  const AxisSizeMap unpacked = TRY(target.try_original_shape());
  TRY(x.convert_to_shape(unpacked.axes()));
  TRY(x.reshape(TensorShape(LabeledShape{unpacked, target.hw_broadcasted,
                                         target.reg_slice_out_slice_diag_broadcasted >= 2})));
  TRY(lowering::expect_same_map(x.shape_.axis_size_map(), unpacked));
  TRY(x.pack_lowered_filter(target));
  TRY(lowering::expect_same_map(x.shape_.axis_size_map(), map));
  x.shape_ = TensorShape(target);
  *this = std::move(x);
  return {};
}

npu_utils::Result<void> Tensor::pack_lowered_filter(const LoweredFilterShape& target) {
  TRY(target.check_record());
  const std::uint64_t ho = TRY(target.height_outer());
  const std::uint64_t go = target.group_partitions();
  const std::uint64_t co = TRY(target.channel_outer());
  const std::uint64_t no = TRY(target.batch_outer());
  const npu_config::Config& config = npu_config::global_config();
  const std::uint64_t b = target.aligned_batch();
  const std::uint64_t d = target.reg_slice_out_slice_diag_broadcasted;
  const std::uint64_t d1 = d == 0 ? 1 : d;
  const std::uint64_t run =
      TRY(lowering::product({b / d1, target.reg_slice_out_slices, target.dpe_slice_volume()}));
  if (config.sram_access_width == 0) return npu_utils::fail(npu_utils::kDivideByZero);
  const std::uint64_t f = config.aligned_fetch_network_width();
  const std::uint64_t row = TRY(mul(f, ho));
  const std::uint64_t padded = TRY(npu_utils::checked_align_up(run, row));
  if (target.hw_broadcasted && d > 1 &&
      TRY(mul(target.dpe_slice_height, target.dpe_slice_width)) != 1) {
    return npu_utils::fail(
        "a filter broadcast over height and width ({} x {}) cannot also be broadcast diagonally "
        "({})",
        target.dpe_slice_height, target.dpe_slice_width, d);
  }

  Tensor x = *this;
  const AxisSizeMap unpacked = TRY(target.try_original_shape());
  if (target.hw_broadcasted) {
    const std::array<AxisSlice, 2> firsts = {
        AxisSlice{0, 1, TRY(unpacked.position(Axis::Height)), 1},
        AxisSlice{0, 1, TRY(unpacked.position(Axis::Width)), 1}};
    TRY(x.slice(firsts));
  }
  if (d > 1) {
    AxisSizeMap m = unpacked;
    const std::uint64_t c = TRY(exact_div(TRY(m.size(Axis::Channel)), d, "diagonal channels"));
    const std::uint64_t n = TRY(exact_div(TRY(m.size(Axis::Batch)), d, "diagonal batches"));
    if (c != 1 && n != 1) return npu_utils::fail("c:{} or n:{} should be 1", c, n);
    const Axis split_axis = c == 1 ? Axis::Batch : Axis::Channel;
    std::vector<AxisSizeMap::Entry> pairs;
    for (const auto& [a, s] : x.shape_.axis_size_map()) {
      if (a == split_axis) {
        pairs.push_back({a, c == 1 ? n : c});
        pairs.push_back({Axis::HeightOuter, d});
      } else {
        pairs.push_back({a, s});
      }
    }
    TRY(reshape_to(x, pairs));
    const Axis kept = c == 1 ? Axis::Channel : Axis::Batch;
    const std::array<AxisSlice, 2> diagonal = {
        AxisSlice{0, 1, TRY(x.shape_.axis_index(Axis::HeightOuter)), 1},
        AxisSlice{0, 1, TRY(x.shape_.axis_index(kept)), 1}};
    TRY(x.slice(diagonal));
    m[Axis::Channel] = c;
    m[Axis::Batch] = n;
    TRY(x.reshape(TensorShape(LabeledShape{m, target.hw_broadcasted, true})));
  }
  TRY(reshape_to(x, std::array<AxisSizeMap::Entry, 4>{{{Axis::GroupOuter, go},
                                                       {Axis::ChannelOuter, co},
                                                       {Axis::BatchOuter, no},
                                                       {Axis::Width, run}}}));
  const std::array<std::uint64_t, 4> fit = {go, co, no, padded};
  TRY(x.align_axes(fit));
  const std::uint64_t wo = padded / row;
  TRY(reshape_to(x, std::array<AxisSizeMap::Entry, 6>{{{Axis::GroupOuter, go},
                                                       {Axis::ChannelOuter, co},
                                                       {Axis::BatchOuter, no},
                                                       {Axis::WidthOuter, wo},
                                                       {Axis::HeightOuter, ho},
                                                       {Axis::Width, f}}}));
  TRY(x.convert_to_shape(HO_GO_CO_NO_WO_W_AXES()));
  *this = std::move(x);
  return {};
}

}  // namespace npu_ir_common
