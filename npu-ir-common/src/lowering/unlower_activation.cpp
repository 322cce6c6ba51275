// Activation unlowering: the entry, the regular path (the N, Ho, Co, H, C, W
// layout into a four-axis labeled or strided target, one strided copy per
// data box) and the general path (any lowered order, targets of two to five
// axes) over an intermediate labeled shape.
#include <algorithm>
#include <array>

#include "npu-ir-common/src/buffer/buffer_view.h"
#include "npu-ir-common/src/lowering/activation_boxes.h"
#include "npu-ir-common/src/lowering/lowering_support.h"
#include "npu-ir-common/src/shape/static_tables.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/src/tensor/edit_support.h"
#include "npu-ir-common/src/tensor/tensor_layout.h"
#include "npu-utils/src/ndarray/copy_kernels.h"

namespace npu_ir_common {

namespace nd = npu_utils::nd;
using lowering::LoweredGrid;

namespace {

constexpr const char* kTooLarge = "sliced size must be smaller or equal to original size";

// The target's elements, read from a lowered activation in the regular order:
// one strided copy per data box, into new storage of the target's aligned
// volume laid out by the target's strides and offset. The storage is a
// buffer's (large ones come from the block pool): an element vector would be
// fresh pages, faulted in by every conversion.
template <typename T>
npu_utils::Result<Buffer> unlower_activation_array(const nd::View<T>& lowered,
                                                   const LoweredActivationShape& shape,
                                                   const TensorShape& target) {
  const std::uint64_t n = TRY(target.try_size_ref_of(Axis::Batch));
  const std::uint64_t c = TRY(target.try_size_ref_of(Axis::Channel));
  const std::uint64_t h = TRY(target.try_size_ref_of(Axis::Height));
  const std::uint64_t w = TRY(target.try_size_ref_of(Axis::Width));
  const LoweredGrid grid = TRY(lowering::regular_grid(shape));
  // A wider target would read each width run past its end.
  if (w > grid.wa) return npu_utils::fail(kTooLarge);
  const auto pos = [&](Axis a) { return target.axis_index(a).value().position(); };
  const std::array<std::size_t, 4> at = {pos(Axis::Batch), pos(Axis::Height), pos(Axis::Channel),
                                         pos(Axis::Width)};
  // Batches, rows and channels of the target beyond the lowered extents are
  // reached by no element; so are the slots a strided target leaves between
  // its positions. Both are cleared.
  const lowering::DataExtent extent{std::min(n, grid.n),
                                    std::min(h, TRY(lowering::mul(grid.ho, grid.hs))),
                                    std::min(c, TRY(lowering::mul(grid.co, grid.cs))), w};
  const StridedLayout out_layout = TRY(valid_layout(target));
  const auto count = target.checked_aligned_volume();
  const auto bytes =
      count ? npu_utils::mul_or_none<std::uint64_t>(*count, sizeof(T)) : std::nullopt;
  if (!bytes) return npu_utils::fail("the size of {} overflows 64 bits", to_string(target));
  const bool reached = extent.n == n && extent.h == h && extent.c == c;
  const bool dense = reached && target.is_compact() && out_layout.offset == 0;
  Buffer out = TRY(dense ? Buffer::alloc_for_overwrite(*bytes) : Buffer::alloc(*bytes));
  const std::vector<std::int64_t> st = out_layout.effective_strides();
  const lowering::FourAxisStrides strides{st[at[0]], st[at[1]], st[at[2]], st[at[3]],
                                          out_layout.offset};
  std::byte* dst = out.as_mut_slice().data();
  const auto* src = reinterpret_cast<const std::byte*>(lowered.storage_base());
  for (const lowering::LoweredBox& box : lowering::lowered_boxes(grid, extent)) {
    if (!box.data) continue;
    nd::copy_elements(sizeof(T), dst, lowering::four_axis_box_layout(grid, strides, box), src,
                      lowering::lowered_box_layout(grid, box));
  }
  return out;
}

}  // namespace

npu_utils::Result<void> Tensor::unlower_activation(const TensorShape& target) {
  const auto* lowered = std::get_if<LoweredActivationShape>(&shape_.inner());
  if (lowered == nullptr) {
    return npu_utils::fail("tensor({}) should be a lowered activation", to_string(shape_));
  }
  if (target.is_four_axis_lowered_order(*lowered)) return unlower_activation_simple(target);
  return unlower_activation_complex(target);
}

npu_utils::Result<void> Tensor::unlower_activation_simple(const TensorShape& target) {
  return visit_moved_type(element_type_,
                          [&]<typename T>(std::type_identity<T>) -> npu_utils::Result<void> {
                            const nd::View<T> source = TRY(moved_aligned_view<T>(*this));
                            const LoweredActivationShape* l = TRY(shape_.as_lowered_activation());
                            Buffer result = TRY(unlower_activation_array(source, *l, target));
                            Tensor next = *this;
                            next.shape_ = target;
                            next.buffer_ = std::move(result);
                            TRY(next.validate());
                            *this = std::move(next);
                            return {};
                          });
}

npu_utils::Result<void> Tensor::unlower_activation_complex(const TensorShape& target) {
  const auto* t = std::get_if<LabeledShape>(&target.inner());
  if (t == nullptr)
    return npu_utils::fail("Unlower activation complex only supports LabeledShape.");
  const std::size_t rank = t->axis_size_map.len();
  if (rank < 2 || rank > 5) {
    return npu_utils::fail("Error: unsupported target shape for unlower complex");
  }
  const LoweredActivationShape* l = TRY(shape_.as_lowered_activation());
  TRY(l->check_record());
  for (Axis a : {Axis::Batch, Axis::HeightOuter, Axis::Height, Axis::ChannelOuter, Axis::Channel,
                 Axis::Width}) {
    if (!l->axis_size_map().contains(a)) {
      return npu_utils::fail("{} does not exist in {}.", axis_name(a), to_string(*l));
    }
  }
  Tensor w = *this;
  TensorShape intermediate;
  if (rank == 2) {
    // The lowered data in its own order, one row per batch.
    const std::uint64_t chw = TRY(lowering::product({l->channel(), l->height(), l->slice_width()}));
    intermediate =
        TensorShape(lowering::labeled({{Axis::Height, l->slice_batch()}, {Axis::Width, chw}}));
  } else {
    if (rank == 3 && l->channel() != 1) {
      return npu_utils::fail("unlowered channel should be one");
    }
    // Every outer axis directly before its inner one, so each pair reads as
    // one axis; three-axis targets too, or a width-before-height lowered
    // order would come out transposed.
    const bool grouped = l->has_group_outer();
    TRY(w.convert_to_shape(grouped ? AxisSet{Axis::Batch, Axis::HeightOuter, Axis::Height,
                                             Axis::GroupOuter, Axis::ChannelOuter, Axis::Channel,
                                             Axis::Width}
                                   : AxisSet{Axis::Batch, Axis::HeightOuter, Axis::Height,
                                             Axis::ChannelOuter, Axis::Channel, Axis::Width}));
    const LoweredActivationShape* c = TRY(w.shape_.as_lowered_activation());
    if (rank == 3) {
      intermediate = TensorShape(lowering::labeled({{Axis::Channel, c->slice_batch()},
                                                    {Axis::Height, c->height()},
                                                    {Axis::Width, c->slice_width()}}));
    } else if (grouped) {
      intermediate = TensorShape::from_nhgcw_array(
          {c->slice_batch(), c->height(), c->group_outer(), c->channel(), c->slice_width()});
    } else {
      intermediate = TensorShape::from_nhcw_array(
          {c->slice_batch(), c->height(), c->channel(), c->slice_width()});
    }
  }
  TRY(visit_moved_type(element_type_,
                       [&]<typename T>(std::type_identity<T>) -> npu_utils::Result<void> {
                         Buffer out = Buffer::from_view(TRY(moved_view<T>(w)));
                         w.shape_ = std::move(intermediate);
                         w.buffer_ = std::move(out);
                         return {};
                       }));
  TRY(w.validate());
  TRY(w.convert_to_shape(AxisSet::from_axis_size_map(t->axis_size_map)));
  std::vector<AxisSlice> cuts;
  for (std::size_t i = 0; i < rank; ++i) {
    cuts.push_back({0, t->axis_size_map.size_at(i), AxisIndex(static_cast<std::uint8_t>(i)), 1});
  }
  TRY(w.slice(cuts));
  TRY(lowering::expect_same_map(w.shape_.axis_size_map(), t->axis_size_map));
  w.shape_ = target;
  *this = std::move(w);
  return {};
}

}  // namespace npu_ir_common
