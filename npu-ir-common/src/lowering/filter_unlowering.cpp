// Filter unlowering: a lowered filter read back into a four-axis labeled
// filter by undoing, in reverse order, the packing into fetch rows, the
// broadcasts, the group fold, the outer and inner parts, the group split and
// the width dilation, then cutting every axis to the requested size.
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

// Keeps the first `length` positions of each named axis.
npu_utils::Result<void> cut(Tensor& t, std::initializer_list<std::pair<Axis, std::uint64_t>> cuts) {
  // Each request starts at 0 with step 1, so whatever lies past `length` is dropped. The axis is
  // looked up by name in the tensor's current order, so callers needn't know where it sits.
  std::vector<AxisSlice> requests;
  for (const auto& [axis, length] : cuts) {
    requests.push_back({0, length, TRY(t.shape().axis_index(axis)), 1});
  }
  return t.slice(requests);
}

// Replaces one axis by its parts, sizes unchanged in total.
npu_utils::Result<void> relabel(Tensor& t, Axis axis, Parts parts) {
  // The parts take the place of `axis` in the order given, outermost first, and the other axes
  // pass through as they are. No value moves.
  return t.relabel_axes([&](Axis a, std::uint64_t size) -> Parts {
    if (a == axis) return parts;
    return {{a, size}};
  });
}

}  // namespace

// Keeps one column out of every `dilation` along the width. With width 3 and dilation 2, a row of
// six columns is read as three pairs and the first of each is kept: columns 0, 2 and 4. A dilation
// of 0 ends in the divide-by-zero error, as the dilated width is then 0.
npu_utils::Result<void> Tensor::undilate_filter_width(std::uint64_t width, std::uint64_t dilation) {
  if (dilation == 1) return {};
  // All steps run on a copy that is moved back at the end, so a failing step leaves this tensor as
  // it was.
  Tensor x = *this;
  TRY(lowering::check_has_axes(x.shape_));
  const AxisSet order = x.shape_.axes();
  // Width has to be the innermost axis here, so that each run of width x dilation values is one
  // row of the filter. The caller's axis order is restored at the end.
  TRY(x.convert_to_shape(NHCW_AXES()));
  LabeledShape saved = *TRY(x.shape_.as_labeled());
  const std::uint64_t dilated = TRY(mul(width, dilation));
  // The division truncates, but the reshapes below must keep the element count, so a width axis
  // that isn't exactly width x dilation ends in an error.
  const std::uint64_t rows = TRY(div(x.shape_.volume(), dilated));
  TRY(x.reshape(TensorShape(lowering::labeled(
      {{Axis::Height, rows}, {Axis::WidthOuter, width}, {Axis::Width, dilation}}))));
  const std::array<AxisSlice, 1> first = {AxisSlice{0, 1, AxisIndex(2), 1}};
  // Position 0 of the innermost axis holds the real weight; the other dilation - 1 positions are
  // the gaps.
  TRY(x.slice(first));
  saved.axis_size_map[Axis::Width] = width;
  TRY(x.reshape(TensorShape(saved)));
  TRY(x.convert_to_shape(order));
  *this = std::move(x);
  return {};
}

// Folds the group axes into batch and channel. With groups 2, join 4, fork 1, batch 3 and channel
// 5 the axes are ordered (2, 3, 4, 5), and the result has batch 2 x 1 x 3 = 6 and channel 4 x 5 =
// 20. The counts balance only when the smaller of join and fork is 1, since the single Group axis
// carries just the larger one.
npu_utils::Result<void> Tensor::merge_filter_groups(std::uint64_t groups, std::uint64_t groups_join,
                                                    std::uint64_t groups_fork) {
  Tensor x = *this;
  // Partitions beyond the requested counts are padding and have to go before the fold, because
  // afterwards they would sit between real filters or channels.
  TRY(cut(x, {{Axis::GroupOuter, groups}, {Axis::Group, std::max(groups_join, groups_fork)}}));
  // A reshape merges only neighbouring axes, so Group is placed next to the axis it multiplies:
  // beside Channel for a join, beside Batch for a fork. Equal counts take the fork branch, as in
  // unlower_filter.
  if (groups_join > groups_fork) {
    TRY(x.convert_to_shape(AxisSet{Axis::GroupOuter, Axis::Batch, Axis::Group, Axis::Channel,
                                   Axis::Height, Axis::Width}));
  } else {
    TRY(x.convert_to_shape(AxisSet{Axis::GroupOuter, Axis::Group, Axis::Batch, Axis::Channel,
                                   Axis::Height, Axis::Width}));
  }
  const std::uint64_t n = TRY(size_of(x, Axis::Batch));
  const std::uint64_t c = TRY(size_of(x, Axis::Channel));
  const std::uint64_t h = TRY(size_of(x, Axis::Height));
  const std::uint64_t w = TRY(size_of(x, Axis::Width));
  TRY(x.reshape(TensorShape(
      lowering::labeled({{Axis::Batch, TRY(lowering::product({groups, groups_fork, n}))},
                         {Axis::Channel, TRY(mul(groups_join, c))},
                         {Axis::Height, h},
                         {Axis::Width, w}}))));
  *this = std::move(x);
  return {};
}

// Works on a copy from the fetch rows inwards to the plain filter, and assigns the result only
// after the last check, so any error leaves the tensor unchanged. The tensor must have a lowered
// filter shape, and the target must have a width axis.
npu_utils::Result<void> Tensor::unlower_filter(const LabeledShape& target, bool group_rounding) {
  const LoweredFilterShape l = *TRY(shape_.as_lowered_filter());
  TRY(l.check_record());
  const std::uint64_t g = l.original_groups;
  const std::uint64_t gj = l.original_groups_join;
  const std::uint64_t gf = l.original_groups_fork;
  const std::uint64_t gp = l.group_partitions();
  const std::uint64_t gjp = l.group_join_partitions();
  const std::uint64_t gfp = l.group_fork_partitions();
  // With rounding, the merge keeps all partitions, padding groups included; without it, only the
  // original group counts survive.
  const std::uint64_t go_r = group_rounding ? gp : g;
  const std::uint64_t gj_r = group_rounding ? gjp : gj;
  const std::uint64_t gf_r = group_rounding ? gfp : gf;
  const AxisSizeMap unpacked = TRY(l.try_original_shape());
  const npu_config::Config& config = npu_config::global_config();
  const std::uint64_t b = l.aligned_batch();
  // A stored 0 means no diagonal broadcast and becomes a factor of 1, which also keeps b / d below
  // from dividing by zero.
  const std::uint64_t d =
      l.reg_slice_out_slice_diag_broadcasted == 0 ? 1 : l.reg_slice_out_slice_diag_broadcasted;
  // The number of meaningful positions in one run of fetch rows. Only 1/d of the aligned batch
  // counts, because a diagonal broadcast stores its values once.
  const std::uint64_t run =
      TRY(lowering::product({l.dpe_slice_volume(), l.reg_slice_out_slices, b / d}));
  const std::uint64_t ho = TRY(l.height_outer());
  const std::uint64_t co = TRY(l.channel_outer());
  const std::uint64_t no = TRY(l.batch_outer());
  const std::uint64_t wo = TRY(l.width_outer());
  if (config.sram_access_width == 0) return npu_utils::fail(npu_utils::kDivideByZero);
  const std::uint64_t f = config.aligned_fetch_network_width();
  const bool channel_partitioned = l.filter_layout == FilterLayout::ChannelPartitioned;
  std::uint64_t v = 1;
  if (channel_partitioned) {
    const std::uint64_t rs = l.reg_slice_out_slices;
    // The share of the fork partitions that is held outside the batch outer axis, rounded up and
    // capped by the register slices. With 6 fork partitions and 4 out slices, (6 + 3) / 4 gives 2,
    // if there are at least 2 register slices. Other layouts keep v at 1.
    v = std::min(TRY(div(gfp + rs - 1, rs)), l.reg_slices);
  }
  const std::uint64_t target_w = TRY(target.axis_size_map.size(Axis::Width));

  Tensor x = *this;
  // Fetch rows back into one run per (group, channel outer, batch outer).
  TRY(x.convert_to_shape(AxisSet{Axis::GroupOuter, Axis::ChannelOuter, Axis::BatchOuter,
                                 Axis::WidthOuter, Axis::HeightOuter, Axis::Width}));
  // Width outer, height outer and the fetch width are now neighbours and merge into one run. With
  // sizes 2, 3 and 32 that is 192 positions.
  TRY(reshape_to(
      x, std::array<AxisSizeMap::Entry, 4>{{{Axis::GroupOuter, gp},
                                            {Axis::ChannelOuter, co},
                                            {Axis::BatchOuter, no},
                                            {Axis::Width, TRY(lowering::product({wo, ho, f}))}}}));
  // Drops the fill at the end of the run. If 180 of 192 positions are meaningful, the last 12 go.
  // The reshape into the stored sizes needs exactly this count.
  TRY(cut(x, {{Axis::Width, run}}));

  // The values the layout stores once.
  AxisSizeMap stored = unpacked;
  if (l.hw_broadcasted) {
    stored[Axis::Height] = 1;
    stored[Axis::Width] = 1;
  }
  if (d > 1) {
    stored[Axis::Channel] = stored[Axis::Channel] / d;
    stored[Axis::Batch] = stored[Axis::Batch] / d;
  }
  const bool diagonal = l.reg_slice_out_slice_diag_broadcasted >= 2;
  TRY(x.reshape(TensorShape(LabeledShape{stored, l.hw_broadcasted, diagonal})));
  if (l.hw_broadcasted) {
    for (Axis a : {Axis::Height, Axis::Width}) {
      // Height and width were stored as size 1 and are repeated up to their unpacked size.
      // `stored` is updated along with the tensor, because the next axis and the diagonal step
      // below read it.
      TRY(x.concatenate(TRY(stored.position(a)), unpacked[a]));
      *TRY(stored.size_mut(a)) = unpacked[a];
    }
  }
  if (d > 1) {
    const std::uint64_t c = stored[Axis::Channel];
    const std::uint64_t n = stored[Axis::Batch];
    // The diagonal is rebuilt from one line of values, so either channel or batch must be down to
    // 1 after the division by d.
    if (c != 1 && n != 1) return npu_utils::fail("c:{} or n:{} should be 1", c, n);
    const Axis after = c == 1 ? Axis::Batch : Axis::Channel;
    const Axis other = c == 1 ? Axis::Channel : Axis::Batch;
    std::vector<AxisSizeMap::Entry> pairs;
    for (const auto& [a, s] : stored) {
      pairs.push_back({a, s});
      // A unit axis right behind the longer one gives the expansion a place to grow without
      // changing the element count yet.
      if (a == after) pairs.push_back({Axis::HeightOuter, 1});
    }
    TRY(reshape_to(x, pairs));
    // Spreads the stored line over d groups. With d 4, channel 1 and batch 8, the reshape below
    // asks for channel 4 and batch 32, so 8 stored values per height and width position become
    // 128.
    TRY(x.expand_groups(TRY(x.shape_.axis_index(Axis::HeightOuter)),
                        TRY(x.shape_.axis_index(other)), d));
    stored[Axis::Channel] = TRY(mul(d, c));
    stored[Axis::Batch] = TRY(mul(d, n));
    TRY(x.reshape(TensorShape(LabeledShape{stored, l.hw_broadcasted, diagonal})));
  }

  // The group axis out of its outer axis.
  if (gj_r > gf_r) {
    const std::uint64_t now = TRY(size_of(x, Axis::ChannelOuter));
    TRY(relabel(x, Axis::ChannelOuter,
                {{Axis::Group, gjp},
                 {Axis::ChannelOuter, TRY(exact_div(now, gjp, "channel outer per join"))}}));
  } else {
    // Only gfp / v groups sit in the batch outer axis. The channel-partitioned branch below
    // multiplies v back in.
    const std::uint64_t per = TRY(div(gfp, v));
    const std::uint64_t now = TRY(size_of(x, Axis::BatchOuter));
    TRY(relabel(x, Axis::BatchOuter,
                {{Axis::Group, per},
                 {Axis::BatchOuter, TRY(exact_div(now, per, "batch outer per fork"))}}));
  }

  // Outer and inner parts merged, alignment padding cut away.
  const auto s = [&](Axis a) { return size_of(x, a); };
  if (channel_partitioned) {
    TRY(x.convert_to_shape(AxisSet{Axis::GroupOuter, Axis::Group, Axis::BatchOuter,
                                   Axis::WidthOuter, Axis::Batch, Axis::ChannelOuter, Axis::Channel,
                                   Axis::Height, Axis::Width}));
    // Channel padding is cut while Channel is still separate from ChannelOuter. After the merge it
    // would lie between the real channels of successive outer parts.
    TRY(cut(x, {{Axis::Channel, TRY(mul(l.dpe_slice_channel_outer, l.dpe_slice_channel_inner))}}));
    // Moves the factor v from the outer batch parts into the group. With v 2, group 3, batch outer
    // 1 and width outer 4, the group becomes 6 and the outer batch 4 / 2 = 2, so 12 positions stay
    // 12.
    const std::uint64_t group = TRY(mul(v, TRY(s(Axis::Group))));
    const std::uint64_t outer =
        TRY(div(TRY(mul(TRY(s(Axis::BatchOuter)), TRY(s(Axis::WidthOuter)))), v));
    TRY(reshape_to(
        x, std::array<AxisSizeMap::Entry, 6>{
               {{Axis::GroupOuter, TRY(s(Axis::GroupOuter))},
                {Axis::Group, group},
                {Axis::Batch, TRY(mul(outer, TRY(s(Axis::Batch))))},
                {Axis::Channel, TRY(mul(TRY(s(Axis::ChannelOuter)), TRY(s(Axis::Channel))))},
                {Axis::Height, TRY(s(Axis::Height))},
                {Axis::Width, TRY(s(Axis::Width))}}}));
    const std::uint64_t ob = l.dpe_slice_original_batch;
    // With more than one fork partition the original batch is shared among the groups, rounded up:
    // 10 filters over 4 groups leave (10 + 3) / 4 = 3 for each.
    TRY(cut(x, {{Axis::Batch, gfp > 1 ? TRY(div(ob + group - 1, group)) : ob}}));
  } else if (l.batch_last) {
    // The lowering laid a block's batch out as (Co, N, Wo): read it back
    // in that order so the first positions are the filters.
    TRY(x.convert_to_shape(AxisSet{Axis::GroupOuter, Axis::Group, Axis::BatchOuter,
                                   Axis::ChannelOuter, Axis::Batch, Axis::WidthOuter, Axis::Channel,
                                   Axis::Height, Axis::Width}));
    TRY(reshape_to(x, std::array<AxisSizeMap::Entry, 7>{
                          {{Axis::GroupOuter, TRY(s(Axis::GroupOuter))},
                           {Axis::Group, TRY(s(Axis::Group))},
                           {Axis::BatchOuter, TRY(s(Axis::BatchOuter))},
                           {Axis::Batch,
                            TRY(lowering::product({TRY(s(Axis::ChannelOuter)), TRY(s(Axis::Batch)),
                                                   TRY(s(Axis::WidthOuter))}))},
                           {Axis::Channel, TRY(s(Axis::Channel))},
                           {Axis::Height, TRY(s(Axis::Height))},
                           {Axis::Width, TRY(s(Axis::Width))}}}));
    // The padding is cut per block, before BatchOuter is folded in. With parts 2, 4 and 3 a block
    // has 24 positions, and an original batch of 20 keeps the first 20.
    TRY(cut(x, {{Axis::Batch, l.dpe_slice_original_batch}}));
    TRY(reshape_to(x, std::array<AxisSizeMap::Entry, 6>{
                          {{Axis::GroupOuter, TRY(s(Axis::GroupOuter))},
                           {Axis::Group, TRY(s(Axis::Group))},
                           {Axis::Batch, TRY(mul(TRY(s(Axis::BatchOuter)), TRY(s(Axis::Batch))))},
                           {Axis::Channel, TRY(s(Axis::Channel))},
                           {Axis::Height, TRY(s(Axis::Height))},
                           {Axis::Width, TRY(s(Axis::Width))}}}));
  } else {
    TRY(x.convert_to_shape(AxisSet{Axis::GroupOuter, Axis::Group, Axis::BatchOuter, Axis::Batch,
                                   Axis::WidthOuter, Axis::ChannelOuter, Axis::Channel,
                                   Axis::Height, Axis::Width}));
    // Width outer counts as further batch here, so it merges into Batch, while both outer axes
    // stay apart until the padding is gone.
    TRY(reshape_to(x, std::array<AxisSizeMap::Entry, 8>{
                          {{Axis::GroupOuter, TRY(s(Axis::GroupOuter))},
                           {Axis::Group, TRY(s(Axis::Group))},
                           {Axis::BatchOuter, TRY(s(Axis::BatchOuter))},
                           {Axis::Batch, TRY(mul(TRY(s(Axis::Batch)), TRY(s(Axis::WidthOuter))))},
                           {Axis::ChannelOuter, TRY(s(Axis::ChannelOuter))},
                           {Axis::Channel, TRY(s(Axis::Channel))},
                           {Axis::Height, TRY(s(Axis::Height))},
                           {Axis::Width, TRY(s(Axis::Width))}}}));
    // Each block loses its batch and channel padding here; the next reshape then joins blocks that
    // hold no gaps.
    TRY(cut(x, {{Axis::Batch, l.dpe_slice_original_batch},
                {Axis::Channel, l.dpe_slice_channel_inner}}));
    TRY(reshape_to(
        x, std::array<AxisSizeMap::Entry, 6>{
               {{Axis::GroupOuter, TRY(s(Axis::GroupOuter))},
                {Axis::Group, TRY(s(Axis::Group))},
                {Axis::Batch, TRY(mul(TRY(s(Axis::BatchOuter)), TRY(s(Axis::Batch))))},
                {Axis::Channel, TRY(mul(TRY(s(Axis::ChannelOuter)), TRY(s(Axis::Channel))))},
                {Axis::Height, TRY(s(Axis::Height))},
                {Axis::Width, TRY(s(Axis::Width))}}}));
  }
  TRY(x.merge_filter_groups(go_r, gj_r, gf_r));
  // For a dilation above 1 the width must be exactly target_w x dilation by now. For a dilation of
  // 1 nothing happens, and the final slice trims the width.
  TRY(x.undilate_filter_width(target_w, l.width_dilation));
  TRY(x.convert_to_shape(target.axis_size_map.axes()));
  std::vector<AxisSlice> sizes;
  // Axes can be addressed by position because the tensor has just been put in the target's own
  // axis order.
  for (std::size_t i = 0; i < target.axis_size_map.len(); ++i) {
    sizes.push_back(
        {0, target.axis_size_map.size_at(i), AxisIndex(static_cast<std::uint8_t>(i)), 1});
  }
  TRY(x.slice(sizes));
  TRY(lowering::expect_same_map(x.shape_.axis_size_map(), target.axis_size_map));
  // The maps are known to be equal, so this only takes over the target's remaining shape fields,
  // such as its broadcast flags.
  x.shape_ = TensorShape(target);
  *this = std::move(x);
  return {};
}

}  // namespace npu_ir_common
