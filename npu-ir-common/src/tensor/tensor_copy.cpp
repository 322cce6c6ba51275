// Owned copies of a tensor's data: the valid elements (packed Int4
// unpacked on the way) and the aligned extent.
#include <cstring>

#include "npu-ir-common/src/buffer/buffer_view.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/src/tensor/tensor_layout.h"

namespace npu_ir_common {

namespace nd = npu_utils::nd;

template <HostElement T>
npu_utils::Result<nd::Array<T>> Tensor::to_array() const {
  if (element_type_.kind() != ElementKind::Int4) {
    auto v = TRY(view<T>());
    return v.to_owned();
  }
  // Unpacked 4-bit values are bytes: they read as i4 or as the same i8
  // numbers, never as a wider type built from neighbouring values.
  if constexpr (std::is_same_v<T, i4> || std::is_same_v<T, std::int8_t>) {
    nd::Array<i4> values = TRY(to_int4_array(buffer_, TRY(valid_layout(shape_))));
    if constexpr (std::is_same_v<T, i4>) {
      return values;
    } else {
      const std::vector<std::size_t> sizes(values.shape().begin(), values.shape().end());
      const nd::Storage<i4> bytes = nd::into_row_major_vec(std::move(values));
      nd::Storage<std::int8_t> out(bytes.size());
      if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
      return nd::Array<std::int8_t>::adopt(sizes, std::move(out));
    }
  } else {
    return std::unexpected(type_reference_error(HostType<T>::name, element_type_));
  }
}

template <HostElement T>
npu_utils::Result<nd::Array<T>> Tensor::to_aligned_array() const {
  auto v = TRY(aligned_view<T>());
  return v.to_owned();
}

#define NPU_TENSOR_COPY_INSTANCES(T)                                    \
  template npu_utils::Result<nd::Array<T>> Tensor::to_array<T>() const; \
  template npu_utils::Result<nd::Array<T>> Tensor::to_aligned_array<T>() const;

NPU_TENSOR_COPY_INSTANCES(float)
NPU_TENSOR_COPY_INSTANCES(double)
NPU_TENSOR_COPY_INSTANCES(bf16)
NPU_TENSOR_COPY_INSTANCES(f16)
NPU_TENSOR_COPY_INSTANCES(f8_e4)
NPU_TENSOR_COPY_INSTANCES(f8_e5)
NPU_TENSOR_COPY_INSTANCES(std::uint8_t)
NPU_TENSOR_COPY_INSTANCES(std::int8_t)
NPU_TENSOR_COPY_INSTANCES(std::int16_t)
NPU_TENSOR_COPY_INSTANCES(std::int32_t)
NPU_TENSOR_COPY_INSTANCES(std::int64_t)
NPU_TENSOR_COPY_INSTANCES(i4)
NPU_TENSOR_COPY_INSTANCES(di4)
NPU_TENSOR_COPY_INSTANCES(bool8)

#undef NPU_TENSOR_COPY_INSTANCES

}  // namespace npu_ir_common
