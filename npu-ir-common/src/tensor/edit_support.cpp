// Reading for and writing back from the in-place tensor edits.
#include "npu-ir-common/src/tensor/edit_support.h"

#include <bit>

#include "npu-ir-common/src/buffer/buffer_view.h"
#include "npu-ir-common/src/tensor/tensor_layout.h"
#include "npu-utils/src/invariant.h"
#include "npu-utils/src/ndarray/layout.h"

namespace npu_ir_common {

namespace nd = npu_utils::nd;

namespace {

// Whether the valid elements of the shape lie row-major from element 0, so
// that a row-major element vector is the shape's buffer as it stands.
npu_utils::Result<bool> row_major_from_zero(const TensorShape& shape) {
  const StridedLayout l = TRY(valid_layout(shape));
  if (l.offset != 0) return false;
  return l.to_array_shape().is_standard_layout();
}

}  // namespace

npu_utils::Error axis_out_of_range(std::size_t position, std::size_t ndim) {
  // The arguments are in the reverse order of the parameters, because the message names the length
  // first: position 4 of a 4-axis shape reads "the len is 4 but the index is 4".
  return npu_utils::Error::format("index out of bounds: the len is {} but the index is {}", ndim,
                                  position);
}

// The fill is worked out in the element type's real host type and only then reinterpreted as T,
// because the smallest value and the zero point depend on how the bits are read. For Int8 with
// `Min`, H is i8 and the value -128, whose bits 0x80 move as the u8 128; asking for the u8 minimum
// directly would give 0.
template <HostElement T>
npu_utils::Result<T> moved_fill(const ElementType& t, PadValue pad) {
  if constexpr (std::is_same_v<T, i4>) {
    return fill_value<i4>(t, pad);
  } else {
    return visit_host_type(t, [&]<typename H>(std::type_identity<H>) -> npu_utils::Result<T> {
      const H value = TRY(fill_value<H>(t, pad));
      // The lambda is compiled for every host type H, and `bit_cast` between different sizes does
      // not compile, so the width test has to be `if constexpr`. The other branch is reached only
      // if T was not chosen by `visit_moved_type` for this element type.
      if constexpr (sizeof(H) == sizeof(T)) {
        return std::bit_cast<T>(value);
      } else {
        npu_utils::invariant_failed("a fill value is moved as a type of another width");
      }
    });
  }
}

// A packed Int4 tensor has no in-place elements: its typed view fails with
// the type-reference error, as a typed move of it always did.
template <HostElement T>
npu_utils::Result<nd::View<T>> moved_view(const Tensor& t) {
  if (t.element_type().kind() == ElementKind::Int4) return t.view<T>();
  const StridedLayout layout = TRY(valid_layout(t.shape()));
  // The free `view` is used because T is just a type of the right width: Float32 elements are read
  // here as i32, a pairing that `HostType` does not accept.
  return view<T>(t.buffer(), layout);
}

// Mutable counterpart of `moved_view`. The layout is resolved before `buffer_mut` is called, so a
// shape without a valid layout fails before mutable access is taken.
template <HostElement T>
npu_utils::Result<nd::ViewMut<T>> moved_view_mut(Tensor& t) {
  if (t.element_type().kind() == ElementKind::Int4) return t.view_mut<T>();
  const StridedLayout layout = TRY(valid_layout(t.shape()));
  return view_mut<T>(t.buffer_mut(), layout);
}

// Differs from `moved_view` in using `aligned_layout`, so the view spans the aligned extent and
// not just the valid elements.
template <HostElement T>
npu_utils::Result<nd::View<T>> moved_aligned_view(const Tensor& t) {
  if (t.element_type().kind() == ElementKind::Int4) return t.aligned_view<T>();
  const StridedLayout layout = TRY(aligned_layout(t.shape()));
  return view<T>(t.buffer(), layout);
}

template <HostElement T>
npu_utils::Result<nd::CowArray<T>> read_elements(const Tensor& t) {
  if (t.element_type().kind() == ElementKind::Int4) {
    return nd::CowArray<T>::owned(TRY(t.to_array<T>()));
  }
  // The borrowed form still points into the buffer of `t`, so it must not be used after `t` is
  // gone or its buffer replaced.
  return nd::CowArray<T>::borrowed(TRY(moved_view<T>(t)));
}

template <HostElement T>
npu_utils::Result<void> write_back(Tensor& t, nd::Array<T> array) {
  // All work happens on this copy, and `t` is assigned only after the last step that can fail.
  Tensor next = t;
  if (t.element_type().kind() != ElementKind::Int4) {
    TensorShape shape = t.shape();
    const std::vector<std::uint64_t> sizes(array.shape().begin(), array.shape().end());
    // `set_sizes` must come first, since the two layout tests have to see the new sizes. A false
    // result here is no error: the local `shape` is dropped and `assign_moved` below takes the
    // array with `next` still in its old shape.
    if (shape.set_sizes(sizes) && shape.is_compact() && TRY(row_major_from_zero(shape))) {
      next.set_shape(std::move(shape));
      next.buffer_mut() = into_byte_buffer(std::move(array));
      TRY(next.validate());
      t = std::move(next);
      return {};
    }
  }
  TRY(assign_moved(next, array.view()));
  t = std::move(next);
  return {};
}

// Chooses between the same two paths as `write_back`, so a change to the condition in one belongs
// in the other too. Only the bytes are returned; the caller has to account for the array's sizes
// itself.
template <HostElement T>
npu_utils::Result<Buffer> written_data(const Tensor& t, nd::Array<T> array) {
  if (t.element_type().kind() != ElementKind::Int4) {
    // The shape alone decides whether the elements are the buffer as they
    // stand, so only the shape is copied on that path.
    TensorShape shape = t.shape();
    const std::vector<std::uint64_t> sizes(array.shape().begin(), array.shape().end());
    if (shape.set_sizes(sizes) && shape.is_compact() && TRY(row_major_from_zero(shape))) {
      Buffer data = into_byte_buffer(std::move(array));
      // There is no Tensor to validate on this path, so its parts are checked one by one, with the
      // length read from the finished buffer.
      TRY(validate_tensor_parts(shape, t.element_type(), data.len()));
      return data;
    }
  }
  Tensor next = t;
  TRY(assign_moved(next, array.view()));
  return std::move(next.buffer_mut());
}

// The templates are defined in this source file, so a type absent from these lists fails at link
// time. Both lists hold the five types that `visit_moved_type` passes on.
#define NPU_EDIT_SUPPORT_INSTANCES(T)                                          \
  template npu_utils::Result<nd::CowArray<T>> read_elements<T>(const Tensor&); \
  template npu_utils::Result<void> write_back<T>(Tensor&, nd::Array<T>);       \
  template npu_utils::Result<Buffer> written_data<T>(const Tensor&, nd::Array<T>);

// Only the moved types: every edit reaches its data through visit_moved_type.
NPU_EDIT_SUPPORT_INSTANCES(std::uint8_t)
NPU_EDIT_SUPPORT_INSTANCES(std::int16_t)
NPU_EDIT_SUPPORT_INSTANCES(std::int32_t)
NPU_EDIT_SUPPORT_INSTANCES(std::int64_t)
NPU_EDIT_SUPPORT_INSTANCES(i4)

#undef NPU_EDIT_SUPPORT_INSTANCES

#define NPU_MOVED_INSTANCES(T)                                               \
  template npu_utils::Result<T> moved_fill<T>(const ElementType&, PadValue); \
  template npu_utils::Result<nd::View<T>> moved_view<T>(const Tensor&);      \
  template npu_utils::Result<nd::ViewMut<T>> moved_view_mut<T>(Tensor&);     \
  template npu_utils::Result<nd::View<T>> moved_aligned_view<T>(const Tensor&);

NPU_MOVED_INSTANCES(std::uint8_t)
NPU_MOVED_INSTANCES(std::int16_t)
NPU_MOVED_INSTANCES(std::int32_t)
NPU_MOVED_INSTANCES(std::int64_t)
NPU_MOVED_INSTANCES(i4)

#undef NPU_MOVED_INSTANCES

}  // namespace npu_ir_common
