// What the in-place tensor edits (slice, pad, align) share: reading the
// valid elements (a view in place; packed Int4 unpacked once) and the one
// write-back that installs a new row-major array as the tensor's data.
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

// The valid elements as T: a view of the buffer, or for packed Int4 (read
// as i4 only) an unpacked copy.
template <HostElement T>
[[nodiscard]] npu_utils::Result<npu_utils::nd::CowArray<T>> read_elements(const Tensor& t);

// Makes `array` (row-major) the tensor's data; the shape keeps its kind and
// takes the array's sizes. The array's storage becomes the buffer without a
// copy when the new shape is compact and its layout is row-major from
// offset 0 (and the type is not packed Int4); otherwise the elements are
// written through assign_array into a buffer laid out for the shape. Works
// on a copy: on any error the tensor is as it was.
template <HostElement T>
[[nodiscard]] npu_utils::Result<void> write_back(Tensor& t, npu_utils::nd::Array<T> array);

// The buffer write_back would install, leaving `t` unchanged.
template <HostElement T>
[[nodiscard]] npu_utils::Result<Buffer> written_data(const Tensor& t,
                                                     npu_utils::nd::Array<T> array);

}  // namespace npu_ir_common
