// Activation unlowering: the entry, the regular path (the N, Ho, Co, H, C, W
// layout into a four-axis labeled or strided target, one strided copy per
// data box) and the general path (any lowered order, targets of two to five
// axes) over an intermediate labeled shape.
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
using lowering::byte_size_of;
using lowering::LoweredGrid;

namespace {

constexpr const char* kTooLarge = "sliced size must be smaller or equal to original size";

// The size of a labeled axis, after "AxisSizeMap cannot be retreived" for a
// shape kind without axes.
npu_utils::Result<std::uint64_t> required_axes_size(const TensorShape& shape, Axis a) {
  TRY(lowering::check_has_axes(shape));
  auto s = shape.size_of(a);
  if (!s) return npu_utils::fail("there is no `{}` in {}", axis_letter(a), to_string(shape));
  return *s;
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
  return visit_moved_type(
      element_type_, [&]<typename T>(std::type_identity<T>) -> npu_utils::Result<void> {
        const nd::View<T> source = TRY(moved_aligned_view<T>(*this));
        const LoweredActivationShape* l = TRY(shape_.as_lowered_activation());
        const std::uint64_t n = TRY(required_axes_size(target, Axis::Batch));
        const std::uint64_t c = TRY(required_axes_size(target, Axis::Channel));
        const std::uint64_t h = TRY(required_axes_size(target, Axis::Height));
        const std::uint64_t w = TRY(required_axes_size(target, Axis::Width));
        TRY(l->check_record());
        if (!l->is_n_ho_co_h_c_w() || l->partition_ndim() != 3) {
          return npu_utils::fail(
              "lowered activation shape({}) is not in the N, Ho, Co, H, C, W order "
              "with 3 partition axes",
              to_string(*l));
        }
        const LoweredGrid grid{l->slice_batch(),  l->second_axis_size(), l->last_partition_size(),
                               l->slice_height(), l->aligned_channel(),  l->aligned_width()};
        // A target beyond the lowered extents would read past the data or leave
        // slots that nothing writes.
        if (n > grid.n || h > TRY(lowering::mul(grid.ho, grid.hs)) ||
            c > TRY(lowering::mul(grid.co, grid.cs)) || w > grid.wa) {
          return npu_utils::fail(kTooLarge);
        }
        const StridedLayout out_layout = TRY(valid_layout(target));
        const std::uint64_t bytes = TRY(byte_size_of(target, element_type_));
        // A labeled target is written everywhere; a strided one may have slots
        // between its positions, which are cleared.
        const bool dense = target.is_compact() && out_layout.offset == 0;
        Buffer out = TRY(dense ? Buffer::alloc_for_overwrite(bytes) : Buffer::alloc(bytes));
        const std::vector<std::int64_t> st = out_layout.effective_strides();
        const auto pos = [&](Axis a) { return target.axis_index(a).value().position(); };
        const lowering::FourAxisStrides strides{st[pos(Axis::Batch)], st[pos(Axis::Height)],
                                                st[pos(Axis::Channel)], st[pos(Axis::Width)],
                                                out_layout.offset};
        std::byte* dst = out.as_mut_slice().data();
        const auto* src = reinterpret_cast<const std::byte*>(source.storage_base());
        for (const lowering::LoweredBox& box : lowering::lowered_boxes(grid, {n, h, c, w})) {
          if (!box.data) continue;
          nd::copy_elements(sizeof(T), dst, lowering::four_axis_box_layout(grid, strides, box), src,
                            lowering::lowered_box_layout(grid, box));
        }
        Tensor next = *this;
        next.shape_ = target;
        next.buffer_ = std::move(out);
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
