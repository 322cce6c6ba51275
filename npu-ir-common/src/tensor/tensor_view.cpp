// Typed views of a tensor's data: the element-type check, then a view of
// the valid elements or of the aligned extent over the buffer.
#include "npu-ir-common/src/buffer/buffer_view.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/src/tensor/tensor_layout.h"

namespace npu_ir_common {

namespace nd = npu_utils::nd;

template <HostElement T>
npu_utils::Result<nd::View<T>> Tensor::view() const {
  TRY(check_host_type<T>(element_type_));
  const StridedLayout layout = TRY(valid_layout(shape_));
  return npu_ir_common::view<T>(buffer_, layout);
}

template <HostElement T>
npu_utils::Result<nd::ViewMut<T>> Tensor::view_mut() {
  TRY(check_host_type<T>(element_type_));
  const StridedLayout layout = TRY(valid_layout(shape_));
  return npu_ir_common::view_mut<T>(buffer_, layout);
}

npu_utils::Result<nd::View<std::int32_t>> Tensor::view_unchecked() const {
  const StridedLayout layout = TRY(valid_layout(shape_));
  return npu_ir_common::view<std::int32_t>(buffer_, layout);
}

npu_utils::Result<nd::Array<i4>> Tensor::unpack_int4_array() const {
  if (element_type_.kind() != ElementKind::Int4) {
    return std::unexpected(type_reference_error("i4", element_type_));
  }
  const StridedLayout layout = TRY(valid_layout(shape_));
  return to_int4_array(buffer_, layout);
}

template <HostElement T>
npu_utils::Result<nd::View<T>> Tensor::aligned_view() const {
  TRY(check_host_type<T>(element_type_));
  const StridedLayout layout = TRY(aligned_layout(shape_));
  return npu_ir_common::view<T>(buffer_, layout);
}

template <HostElement T>
npu_utils::Result<nd::ViewMut<T>> Tensor::aligned_view_mut() {
  TRY(check_host_type<T>(element_type_));
  const StridedLayout layout = TRY(aligned_layout(shape_));
  return npu_ir_common::view_mut<T>(buffer_, layout);
}

#define NPU_TENSOR_VIEW_INSTANCES(T)                                       \
  template npu_utils::Result<nd::View<T>> Tensor::view<T>() const;         \
  template npu_utils::Result<nd::ViewMut<T>> Tensor::view_mut<T>();        \
  template npu_utils::Result<nd::View<T>> Tensor::aligned_view<T>() const; \
  template npu_utils::Result<nd::ViewMut<T>> Tensor::aligned_view_mut<T>();

NPU_TENSOR_VIEW_INSTANCES(float)
NPU_TENSOR_VIEW_INSTANCES(double)
NPU_TENSOR_VIEW_INSTANCES(bf16)
NPU_TENSOR_VIEW_INSTANCES(f16)
NPU_TENSOR_VIEW_INSTANCES(f8_e4)
NPU_TENSOR_VIEW_INSTANCES(f8_e5)
NPU_TENSOR_VIEW_INSTANCES(std::uint8_t)
NPU_TENSOR_VIEW_INSTANCES(std::int8_t)
NPU_TENSOR_VIEW_INSTANCES(std::int16_t)
NPU_TENSOR_VIEW_INSTANCES(std::int32_t)
NPU_TENSOR_VIEW_INSTANCES(std::int64_t)
NPU_TENSOR_VIEW_INSTANCES(i4)
NPU_TENSOR_VIEW_INSTANCES(di4)
NPU_TENSOR_VIEW_INSTANCES(bool8)

#undef NPU_TENSOR_VIEW_INSTANCES

}  // namespace npu_ir_common
