// What the in-place tensor edits and whole-tensor moves share: the dispatch
// by element width, reading the valid elements (a view in place; packed Int4
// unpacked once) and the one write-back that installs a new row-major array
// as the tensor's data.
#pragma once

#include "npu-ir-common/src/tensor.h"
#include "npu-utils/src/ndarray/cow_array.h"

namespace npu_ir_common {

// The error of an edit naming position `position` of a shape of `ndim`
// axes: "index out of bounds: the len is {ndim} but the index is {position}".
npu_utils::Error axis_out_of_range(std::size_t position, std::size_t ndim);

// Tensor::validate's rules for a tensor that would hold these parts.
[[nodiscard]] npu_utils::Result<void> validate_tensor_parts(const TensorShape& shape,
                                                            const ElementType& element_type,
                                                            std::uint64_t buffer_len);

// Runs `body(std::type_identity<T>{})` for a whole-tensor move with T the
// host type of the element width: 8-bit kinds move as u8, 16-bit ones as
// i16, 32-bit ones as i32, 64-bit ones as i64, packed Int4 as i4 (unpacked
// and packed again on the way); Bool fails with "not implemented". A move
// copies bits, so each is compiled once per width instead of once per type.
// `body` reads and writes through the functions below, which take the
// element type's bits as T without the host-type check.
template <typename F>
auto visit_moved_type(const ElementType& t, F&& body)
    -> decltype(body(std::type_identity<std::uint8_t>{})) {
  switch (t.kind()) {
    case ElementKind::Uint8:
    case ElementKind::Int8:
    case ElementKind::Int4Decoded:
    case ElementKind::Float8e4m3:
    case ElementKind::Float8e5m2:
    case ElementKind::DoubleInt4:
      return body(std::type_identity<std::uint8_t>{});
    case ElementKind::Bfloat16:
    case ElementKind::Int16:
    case ElementKind::Float16:
      return body(std::type_identity<std::int16_t>{});
    case ElementKind::Float32:
    case ElementKind::Int32:
      return body(std::type_identity<std::int32_t>{});
    case ElementKind::Int64:
    case ElementKind::Float64:
      return body(std::type_identity<std::int64_t>{});
    case ElementKind::Int4:
      return body(std::type_identity<i4>{});
    case ElementKind::Bool:
      break;
  }
  return npu_utils::fail(kNotImplemented);
}

// The element type's `PadValue` fill as the bits of the moved type T.
template <HostElement T>
[[nodiscard]] npu_utils::Result<T> moved_fill(const ElementType& t, PadValue pad);

// The valid elements, or the aligned extent, as T of the element width (T
// is i4 for packed Int4, which has no in-place view and fails as view<i4>
// does).
template <HostElement T>
[[nodiscard]] npu_utils::Result<npu_utils::nd::View<T>> moved_view(const Tensor& t);
template <HostElement T>
[[nodiscard]] npu_utils::Result<npu_utils::nd::ViewMut<T>> moved_view_mut(Tensor& t);
template <HostElement T>
[[nodiscard]] npu_utils::Result<npu_utils::nd::View<T>> moved_aligned_view(const Tensor& t);

// Tensor::assign_array for an array of the moved type: the same checks and
// result, the host type aside (packed Int4 takes i4 as there).
template <HostElement T>
[[nodiscard]] npu_utils::Result<void> assign_moved(Tensor& t, const npu_utils::nd::View<T>& array);

// The valid elements as T: a view of the buffer, or for packed Int4 (read
// as i4 only) an unpacked copy. T is the moved type (visit_moved_type), as
// for the two functions after it.
template <HostElement T>
[[nodiscard]] npu_utils::Result<npu_utils::nd::CowArray<T>> read_elements(const Tensor& t);

// Makes `array` (row-major) the tensor's data; the shape keeps its kind and
// takes the array's sizes. The array's storage becomes the buffer without a
// copy when the new shape is compact and its layout is row-major from
// offset 0 (and the type is not packed Int4); otherwise the elements are
// written through assign_moved into a buffer laid out for the shape. Works
// on a copy: on any error the tensor is as it was.
template <HostElement T>
[[nodiscard]] npu_utils::Result<void> write_back(Tensor& t, npu_utils::nd::Array<T> array);

// The buffer write_back would install, leaving `t` unchanged.
template <HostElement T>
[[nodiscard]] npu_utils::Result<Buffer> written_data(const Tensor& t,
                                                     npu_utils::nd::Array<T> array);

}  // namespace npu_ir_common
