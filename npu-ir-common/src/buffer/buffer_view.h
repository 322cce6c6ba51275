// Typed n-dimensional views of a buffer's bytes: a dense layout is checked
// against the bytes in use ("shape range exceeds the buffer") and becomes a
// read-only or writable array view, an owned copy, or (for packed 4-bit
// storage) an owned array of unpacked values.
#pragma once

#include "npu-ir-common/src/buffer/buffer.h"
#include "npu-ir-common/src/shape/strided_layout.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/ndarray.h"
#include "npu-utils/src/ndarray/row_major_vec.h"
#include "npu-utils/src/numbers/i4.h"

namespace npu_ir_common {

inline constexpr const char* kShapeRangeExceedsBuffer = "shape range exceeds the buffer";

// True when every element the layout reaches (and, for a layout that
// reaches none, its offset) lies within `byte_len` bytes of elements of
// `width` bytes.
bool layout_fits_bytes(const StridedLayout& layout, std::uint64_t byte_len, std::size_t width);

// A read-only view of the buffer's elements as T.
template <typename T>
[[nodiscard]] npu_utils::Result<npu_utils::nd::View<T>> view(const Buffer& buffer,
                                                             const StridedLayout& layout);
// A writable view: the range is checked first (a failure leaves the buffer
// untouched), then the storage is made exclusive (copy-on-write).
template <typename T>
[[nodiscard]] npu_utils::Result<npu_utils::nd::ViewMut<T>> view_mut(Buffer& buffer,
                                                                    const StridedLayout& layout);
// An owned row-major copy of view<T>.
template <typename T>
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<T>> to_array(const Buffer& buffer,
                                                                  const StridedLayout& layout);
// The packed 4-bit storage unpacked (two values per byte), then the region
// the layout describes copied into an owned array.
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<npu_utils::i4>> to_int4_array(
    const Buffer& buffer, const StridedLayout& layout);

template <typename T>
Buffer Buffer::from_array(npu_utils::nd::Array<T> array) {
  return Buffer::from_vec(npu_utils::nd::into_row_major_vec(std::move(array)));
}

template <typename T>
Buffer Buffer::from_view(const npu_utils::nd::View<T>& view) {
  return Buffer::from_array(view.to_owned());
}

// A result array as a tensor's bytes: the array adopted by
// Buffer::from_array. The edits' write-back and the host-side calculations
// turn their results into bytes through this one step.
template <typename T>
Buffer into_byte_buffer(npu_utils::nd::Array<T> array) {
  return Buffer::from_array(std::move(array));
}

}  // namespace npu_ir_common
