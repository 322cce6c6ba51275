// Copies into part or all of a tensor's own layout: a box-shaped region
// from another tensor, and data laid out by another shape.
#include "npu-ir-common/src/buffer/buffer_view.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/src/tensor/edit_support.h"
#include "npu-ir-common/src/tensor/tensor_layout.h"
#include "npu-utils/src/printed.h"

namespace npu_ir_common {

namespace nd = npu_utils::nd;

namespace {

// The region starting at `offsets` with the source's sizes lies within the
// destination, which has the source's rank.
npu_utils::Result<void> check_region(std::span<const std::uint64_t> offsets,
                                     std::span<const std::size_t> source,
                                     std::span<const std::size_t> destination) {
  if (offsets.size() != source.size()) {
    return npu_utils::fail("{} offsets given for a source of {} axes", offsets.size(),
                           source.size());
  }
  if (destination.size() != source.size()) {
    return npu_utils::fail("a source of {} axes cannot be copied into a tensor of {} axes",
                           source.size(), destination.size());
  }
  for (std::size_t k = 0; k < source.size(); ++k) {
    if (offsets[k] > destination[k] || source[k] > destination[k] - offsets[k]) {
      return npu_utils::fail("the region at {} of sizes {} exceeds the sizes {}",
                             npu_utils::display_list(offsets), npu_utils::display_list(source),
                             npu_utils::display_list(destination));
    }
  }
  return {};
}

// The destination's element type takes the source's host type.
npu_utils::Result<void> check_same_host_type(const ElementType& source,
                                             const ElementType& destination) {
  return visit_host_type(source, [&]<typename T>(std::type_identity<T>) -> npu_utils::Result<void> {
    return check_host_type<T>(destination);
  });
}

}  // namespace

npu_utils::Result<void> Tensor::assign_at(std::span<const std::uint64_t> offsets,
                                          const Tensor& source) {
  return visit_moved_type(source.element_type_,
                          [&]<typename T>(std::type_identity<T>) -> npu_utils::Result<void> {
                            const nd::View<T> from = TRY(moved_view<T>(source));
                            // Of one host type, so of one width (and never packed Int4:
                            // the source had no view then).
                            TRY(check_same_host_type(source.element_type_, element_type_));
                            const StridedLayout layout = TRY(valid_layout(shape_));
                            TRY(check_region(offsets, from.shape(), layout.sizes));
                            // The checks are done: only now may shared storage be copied.
                            nd::ViewMut<T> window = TRY(moved_view_mut<T>(*this));
                            for (std::size_t k = 0; k < offsets.size(); ++k) {
                              const auto begin = static_cast<std::int64_t>(offsets[k]);
                              const auto end = begin + static_cast<std::int64_t>(from.shape()[k]);
                              window = window.slice_axis(k, nd::SliceRange::range(begin, end));
                            }
                            return window.assign(from);
                          });
}

npu_utils::Result<void> Tensor::assign_buffer(const TensorShape& shape, const Buffer& buffer) {
  return visit_moved_type(
      element_type_, [&]<typename T>(std::type_identity<T>) -> npu_utils::Result<void> {
        const StridedLayout source_layout = TRY(valid_layout(shape));
        const StridedLayout own_layout = TRY(valid_layout(shape_));
        if (shape.volume() != shape_.volume()) {
          return npu_utils::fail("Given shape's length should match with self's length");
        }
        const bool packed = element_type_.kind() == ElementKind::Int4;
        // The source is read as the tensor's own element type.
        nd::Array<T> unpacked;
        nd::View<T> from;
        if (packed) {
          if constexpr (std::is_same_v<T, i4>) unpacked = TRY(to_int4_array(buffer, source_layout));
          from = unpacked.view();
        } else {
          from = TRY(npu_ir_common::view<T>(buffer, source_layout));
        }
        const auto broadcast = from.broadcast_to(std::span<const std::size_t>(own_layout.sizes));
        if (!broadcast) {
          return npu_utils::fail("data of sizes {} cannot be written into sizes {}",
                                 npu_utils::display_list(from.shape()),
                                 npu_utils::display_list(own_layout.sizes));
        }
        if (packed) {
          nd::Array<T> data =
              buffer_.is_empty()
                  ? nd::Array<T>::zeros(std::span<const std::size_t>(own_layout.sizes))
                  : TRY(to_array<T>());
          TRY(data.view_mut().assign(*broadcast));
          return assign_array(data);
        }
        if (buffer_.is_empty()) {
          Buffer fresh = TRY(Buffer::alloc(shape_.size_in_bytes(element_type_)));
          TRY(TRY(npu_ir_common::view_mut<T>(fresh, own_layout)).assign(*broadcast));
          buffer_ = std::move(fresh);
          return {};
        }
        // The range check of the view comes before storage is made exclusive.
        return TRY(moved_view_mut<T>(*this)).assign(*broadcast);
      });
}

}  // namespace npu_ir_common
