// Reading for and writing back from the in-place tensor edits.
#include "npu-ir-common/src/tensor/edit_support.h"

#include "npu-ir-common/src/tensor/tensor_layout.h"
#include "npu-utils/src/ndarray/layout.h"

namespace npu_ir_common {

namespace nd = npu_utils::nd;

namespace {

// Whether the valid elements of the shape lie row-major from element 0, so
// that a row-major element vector is the shape's buffer as it stands.
npu_utils::Result<bool> row_major_from_zero(const TensorShape& shape) {
  const StridedLayout l = TRY(valid_layout(shape));
  if (l.offset != 0) return false;
  if (l.strides.empty()) return true;
  const std::vector<std::size_t> sizes(l.sizes.begin(), l.sizes.end());
  const std::vector<std::ptrdiff_t> strides(l.strides.begin(), l.strides.end());
  return nd::Layout::strided(sizes, strides, 0).is_standard_layout();
}

}  // namespace

npu_utils::Error axis_out_of_range(std::size_t position, std::size_t ndim) {
  return npu_utils::Error::format("index out of bounds: the len is {} but the index is {}", ndim,
                                  position);
}

template <HostElement T>
npu_utils::Result<nd::CowArray<T>> read_elements(const Tensor& t) {
  if (t.element_type().kind() == ElementKind::Int4) {
    return nd::CowArray<T>::owned(TRY(t.to_array<T>()));
  }
  return nd::CowArray<T>::borrowed(TRY(t.view<T>()));
}

template <HostElement T>
npu_utils::Result<void> write_back(Tensor& t, nd::Array<T> array) {
  Tensor next = t;
  if (t.element_type().kind() != ElementKind::Int4) {
    TensorShape shape = t.shape();
    const std::vector<std::uint64_t> sizes(array.shape().begin(), array.shape().end());
    if (shape.set_sizes(sizes) && shape.is_compact() && TRY(row_major_from_zero(shape))) {
      next.set_shape(std::move(shape));
      next.buffer_mut() = Buffer::from_vec(std::move(array).into_storage());
      TRY(next.validate());
      t = std::move(next);
      return {};
    }
  }
  TRY(next.assign_array(array.view()));
  t = std::move(next);
  return {};
}

template <HostElement T>
npu_utils::Result<Buffer> written_data(const Tensor& t, nd::Array<T> array) {
  if (t.element_type().kind() != ElementKind::Int4) {
    // The shape alone decides whether the elements are the buffer as they
    // stand, so only the shape is copied on that path.
    TensorShape shape = t.shape();
    const std::vector<std::uint64_t> sizes(array.shape().begin(), array.shape().end());
    if (shape.set_sizes(sizes) && shape.is_compact() && TRY(row_major_from_zero(shape))) {
      Buffer data = Buffer::from_vec(std::move(array).into_storage());
      TRY(validate_tensor_parts(shape, t.element_type(), data.len()));
      return data;
    }
  }
  Tensor next = t;
  TRY(next.assign_array(array.view()));
  return std::move(next.buffer_mut());
}

#define NPU_EDIT_SUPPORT_INSTANCES(T)                                          \
  template npu_utils::Result<nd::CowArray<T>> read_elements<T>(const Tensor&); \
  template npu_utils::Result<void> write_back<T>(Tensor&, nd::Array<T>);       \
  template npu_utils::Result<Buffer> written_data<T>(const Tensor&, nd::Array<T>);

NPU_EDIT_SUPPORT_INSTANCES(float)
NPU_EDIT_SUPPORT_INSTANCES(double)
NPU_EDIT_SUPPORT_INSTANCES(bf16)
NPU_EDIT_SUPPORT_INSTANCES(f16)
NPU_EDIT_SUPPORT_INSTANCES(f8_e4)
NPU_EDIT_SUPPORT_INSTANCES(f8_e5)
NPU_EDIT_SUPPORT_INSTANCES(std::uint8_t)
NPU_EDIT_SUPPORT_INSTANCES(std::int8_t)
NPU_EDIT_SUPPORT_INSTANCES(std::int16_t)
NPU_EDIT_SUPPORT_INSTANCES(std::int32_t)
NPU_EDIT_SUPPORT_INSTANCES(std::int64_t)
NPU_EDIT_SUPPORT_INSTANCES(i4)
NPU_EDIT_SUPPORT_INSTANCES(di4)

#undef NPU_EDIT_SUPPORT_INSTANCES

}  // namespace npu_ir_common
