// Activation lowering: the entry that checks the target, the regular path
// (a four-axis tensor into the N, Ho, Co, H, C, W layout) as one strided
// copy per box of the layout, and the general path (any axis order, any
// rank, optional groups) over align, relabel and permute.
#include <array>
#include <span>

#include "npu-ir-common/src/lowering/activation_boxes.h"
#include "npu-ir-common/src/lowering/lowering_support.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/src/tensor/edit_support.h"
#include "npu-ir-common/src/tensor/tensor_layout.h"
#include "npu-utils/src/ndarray/copy_kernels.h"

namespace npu_ir_common {

namespace nd = npu_utils::nd;
using lowering::byte_size_of;
using lowering::DataExtent;
using lowering::LoweredGrid;

npu_utils::Result<void> Tensor::lower_activation(const LoweredActivationShape& target) {
  TRY(shape_.check_lowering_target(TensorShape(target)));
  if (shape_.is_four_axis_lowered_order(target)) return lower_activation_simple(target);
  return lower_activation_complex(target);
}

npu_utils::Result<void> Tensor::lower_activation_simple(const LoweredActivationShape& target) {
  return visit_moved_type(
      element_type_, [&]<typename T>(std::type_identity<T>) -> npu_utils::Result<void> {
        const nd::View<T> input = TRY(moved_view<T>(*this));
        const std::uint64_t n = TRY(shape_.try_size_ref_of(Axis::Batch));
        const std::uint64_t c = TRY(shape_.try_size_ref_of(Axis::Channel));
        const std::uint64_t h = TRY(shape_.try_size_ref_of(Axis::Height));
        const std::uint64_t w = TRY(shape_.try_size_ref_of(Axis::Width));
        const LoweredGrid grid = TRY(lowering::regular_grid(target));
        // Batches beyond the target's would be written past the buffer: the
        // entry's own text for them.
        if (n > grid.n) return npu_utils::fail("target batch: {} ==  orig batch: {}", grid.n, n);

        const TensorShape lowered(target);
        Buffer out = TRY(Buffer::alloc_for_overwrite(TRY(byte_size_of(lowered, element_type_))));
        const lowering::FourAxisStrides strides{
            input.strides()[TRY(shape_.axis_index(Axis::Batch)).value()],
            input.strides()[TRY(shape_.axis_index(Axis::Height)).value()],
            input.strides()[TRY(shape_.axis_index(Axis::Channel)).value()],
            input.strides()[TRY(shape_.axis_index(Axis::Width)).value()], input.offset()};
        // Input rows from Ho x Hs on, channels from Co x Cs on and columns
        // from the aligned width on have no place in the layout: not stored.
        const DataExtent extent{n, std::min(h, TRY(lowering::mul(grid.ho, grid.hs))),
                                std::min(c, TRY(lowering::mul(grid.co, grid.cs))),
                                std::min(w, grid.wa)};
        std::byte* dst = out.as_mut_slice().data();
        const auto* src = reinterpret_cast<const std::byte*>(input.storage_base());
        std::optional<lowering::PadBytes> pad;
        for (const lowering::LoweredBox& box : lowering::lowered_boxes(grid, extent)) {
          const nd::Layout to = lowering::lowered_box_layout(grid, box);
          if (box.data) {
            nd::copy_elements(sizeof(T), dst, to, src,
                              lowering::four_axis_box_layout(grid, strides, box));
          } else {
            if (!pad) pad = TRY(lowering::pad_bytes(element_type_));
            nd::fill_elements(sizeof(T), dst, to, pad->data());
          }
        }
        Tensor next = *this;
        next.shape_ = lowered;
        next.buffer_ = std::move(out);
        TRY(next.validate());
        *this = std::move(next);
        return {};
      });
}

namespace {

// The lowered axes a tensor axis becomes on the general path, with their
// sizes read from the target.
npu_utils::Result<std::vector<AxisSizeMap::Entry>> expand_axis(const LoweredActivationShape& t,
                                                               Axis axis) {
  const AxisSizeMap& m = t.axis_size_map();
  auto need = [&](Axis a) -> npu_utils::Result<std::uint64_t> {
    if (!m.contains(a)) {
      return npu_utils::fail("{} does not exist in {}.", axis_name(a), to_string(t));
    }
    return m[a];
  };
  switch (axis) {
    case Axis::Batch:
      return std::vector<AxisSizeMap::Entry>{{Axis::Batch, TRY(need(Axis::Batch))}};
    case Axis::Height:
      TRY(need(Axis::HeightOuter));
      return std::vector<AxisSizeMap::Entry>{{Axis::HeightOuter, t.second_axis_size()},
                                             {Axis::Height, TRY(need(Axis::Height))}};
    case Axis::Width:
      return std::vector<AxisSizeMap::Entry>{{Axis::Width, TRY(need(Axis::Width))}};
    case Axis::Channel:
      TRY(need(Axis::ChannelOuter));
      if (t.partition_ndim() == 0) {
        return npu_utils::fail("lowered activation shape({}) has no partition axes", to_string(t));
      }
      return std::vector<AxisSizeMap::Entry>{{Axis::ChannelOuter, t.last_partition_size()},
                                             {Axis::Channel, TRY(need(Axis::Channel))}};
    case Axis::Group:
      return std::vector<AxisSizeMap::Entry>{{Axis::GroupOuter, t.group_outer()}};
    default:
      return npu_utils::fail("internal error: entered unreachable code");
  }
}

}  // namespace

npu_utils::Result<void> Tensor::lower_activation_complex(const LoweredActivationShape& target) {
  TRY(target.check_record());
  Tensor w = *this;
  if (w.shape_.ndim() < 4) {
    std::vector<std::uint64_t> sizes = w.shape_.sizes();
    sizes.resize(4, 1);
    TRY(w.reshape(TensorShape(TRY(LabeledShape::from_sizes(sizes)))));
  }
  if (w.shape_.kind() == ShapeKind::Strided) {
    return npu_utils::fail("AxisSizeMap cannot be retreived");
  }
  TRY(lowering::check_has_axes(w.shape_));
  std::vector<AxisSizeMap::Entry> pairs;
  std::vector<std::uint64_t> aligned;
  for (const auto& [axis, size] : w.shape_.axis_size_map()) {
    const auto parts = TRY(expand_axis(target, axis));
    std::uint64_t p = 1;
    for (const auto& [a, s] : parts) p = TRY(lowering::mul(p, s));
    aligned.push_back(p);
    pairs.insert(pairs.end(), parts.begin(), parts.end());
  }
  TRY(w.align_axes(aligned));
  TRY(w.reshape(TensorShape(lowering::labeled(pairs))));
  TRY(w.convert_to_shape(AxisSet::from_axis_size_map(target.axis_size_map())));
  TRY(lowering::expect_same_map(w.shape_.axis_size_map(), target.axis_size_map()));

  // W holds the target's logical sizes: copy it to the origin of the lowered
  // layout, then give the alignment slots of the last axis the pad value
  // (every byte is written, so the buffer need not be cleared).
  Tensor next = *this;
  next.shape_ = TensorShape(target);
  next.buffer_ = TRY(Buffer::alloc_for_overwrite(TRY(byte_size_of(next.shape_, element_type_))));
  const std::vector<std::uint64_t> origin(next.shape_.ndim(), 0);
  TRY(next.assign_at(origin, w));
  const std::uint64_t last = target.last_axis_size();
  const std::uint64_t stored = *target.aligned_axis_size(target.last_axis());
  if (next.shape_.ndim() != 0 && stored > last) {
    const lowering::PadBytes pad = TRY(lowering::pad_bytes(element_type_));
    const nd::Layout placed = TRY(valid_layout(next.shape_)).to_array_shape();
    std::vector<std::size_t> shape(placed.shape().begin(), placed.shape().end());
    shape.back() = stored - last;
    nd::fill_elements(pad.width, next.buffer_.as_mut_slice().data(),
                      nd::Layout::strided(shape, placed.strides(),
                                          placed.offset() + static_cast<std::ptrdiff_t>(last)),
                      pad.data());
  }
  TRY(next.validate());
  *this = std::move(next);
  return {};
}

}  // namespace npu_ir_common
