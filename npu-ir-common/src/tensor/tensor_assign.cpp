// Writing an array into a tensor: new sizes, a new buffer of the new byte
// count, the elements laid out by the shape; packed Int4 packed again.
// Everything is checked and built aside before the tensor changes.
#include "npu-ir-common/src/buffer/buffer_view.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/src/tensor/edit_support.h"
#include "npu-ir-common/src/tensor/tensor_layout.h"
#include "npu-utils/src/ndarray/map_zip.h"

namespace npu_ir_common {

namespace nd = npu_utils::nd;

namespace {

npu_utils::Result<void> check_sizes_settable(const TensorShape& shape) {
  if (const auto* d = std::get_if<DynamicShape>(&shape.inner())) {
    if (!d->is_determined()) return npu_utils::fail(kUndeterminedSizes);
    if (shape.ndim() != 0) return npu_utils::fail("DynamicShape does not support setting sizes");
  }
  return {};
}

// Whether elements of `width` bytes at the layout lie one after another
// from the first byte to the last of `bytes`, so that writing each element
// writes every byte.
bool covers_every_byte(const StridedLayout& layout, std::uint64_t width, std::uint64_t bytes) {
  if (layout.offset != 0) return false;
  std::uint64_t count = width;
  for (const std::uint64_t size : layout.sizes)
    if (__builtin_mul_overflow(count, size, &count)) return false;
  if (count != bytes) return false;
  if (layout.strides.empty()) return true;
  if (layout.strides.size() != layout.sizes.size()) return false;
  // Row-major strides; an axis of size 1 never steps.
  std::uint64_t step = 1;
  for (std::size_t k = layout.sizes.size(); k-- > 0;) {
    if (layout.sizes[k] != 1 && layout.strides[k] != static_cast<std::int64_t>(step)) return false;
    step *= layout.sizes[k];
  }
  return true;
}

// A new buffer of `bytes` holding `array` at the layout, zero where no
// element lies (not cleared first where the elements cover every byte).
template <typename A>
npu_utils::Result<Buffer> written_buffer(std::uint64_t bytes, const StridedLayout& layout,
                                         const nd::View<A>& array) {
  Buffer buffer =
      TRY(covers_every_byte(layout, sizeof(A), bytes) ? Buffer::alloc_for_overwrite(bytes)
                                                      : Buffer::alloc(bytes));
  auto target = TRY(view_mut<A>(buffer, layout));
  if constexpr (std::is_same_v<A, bool8>) {
    // Flags are stored as 0 or 1, whatever byte the array held.
    const auto flags = nd::map(array, [](bool8 b) { return bool8(b.value()); });
    TRY(target.assign(flags.view()));
  } else {
    TRY(target.assign(array));
  }
  return buffer;
}

// The sizes and the buffer `array` gives the tensor, once the host type is
// checked (or left aside for a move): every check before anything changes.
template <typename A>
npu_utils::Result<void> assign_checked(Tensor& t, const nd::View<A>& array, bool check_type) {
  TRY(check_sizes_settable(t.shape()));
  TensorShape shape = t.shape();
  TRY(shape.set_sizes(array.shape()));

  const ElementType& element_type = t.element_type();
  const bool packed = element_type.kind() == ElementKind::Int4;
  if (packed) {
    if constexpr (!std::is_same_v<A, i4>) {
      return npu_utils::fail("packed Int4 data is written from `{}` arrays, not from `{}` arrays",
                             HostType<i4>::name, HostType<A>::name);
    }
  } else if (check_type) {
    TRY(check_host_type<A>(element_type));
  }
  // The quantisation rule of validate(), before anything is written.
  TRY(Tensor::without_buffer(shape, element_type).validate());

  const StridedLayout layout = TRY(valid_layout(shape));
  Buffer buffer;
  if (packed) {
    // One value per byte over every slot, then two per byte.
    const Buffer decoded = TRY(written_buffer(shape.aligned_volume(), layout, array));
    buffer = Buffer::from_iter(decoded.as_typed_slice<std::int8_t>());
  } else {
    buffer = TRY(written_buffer(shape.size_in_bytes(element_type), layout, array));
  }
  t.set_shape(std::move(shape));
  t.buffer_mut() = std::move(buffer);
  return {};
}

}  // namespace

template <HostElement A>
npu_utils::Result<void> Tensor::assign_array(const nd::View<A>& array) {
  return assign_checked(*this, array, true);
}

template <HostElement T>
npu_utils::Result<void> assign_moved(Tensor& t, const nd::View<T>& array) {
  return assign_checked(t, array, false);
}

#define NPU_TENSOR_ASSIGN_INSTANCES(T) \
  template npu_utils::Result<void> Tensor::assign_array<T>(const nd::View<T>&);

NPU_TENSOR_ASSIGN_INSTANCES(float)
NPU_TENSOR_ASSIGN_INSTANCES(double)
NPU_TENSOR_ASSIGN_INSTANCES(bf16)
NPU_TENSOR_ASSIGN_INSTANCES(f16)
NPU_TENSOR_ASSIGN_INSTANCES(f8_e4)
NPU_TENSOR_ASSIGN_INSTANCES(f8_e5)
NPU_TENSOR_ASSIGN_INSTANCES(std::uint8_t)
NPU_TENSOR_ASSIGN_INSTANCES(std::int8_t)
NPU_TENSOR_ASSIGN_INSTANCES(std::int16_t)
NPU_TENSOR_ASSIGN_INSTANCES(std::int32_t)
NPU_TENSOR_ASSIGN_INSTANCES(std::int64_t)
NPU_TENSOR_ASSIGN_INSTANCES(i4)
NPU_TENSOR_ASSIGN_INSTANCES(di4)
NPU_TENSOR_ASSIGN_INSTANCES(bool8)

#undef NPU_TENSOR_ASSIGN_INSTANCES

template npu_utils::Result<void> assign_moved<std::uint8_t>(Tensor&, const nd::View<std::uint8_t>&);
template npu_utils::Result<void> assign_moved<std::int16_t>(Tensor&, const nd::View<std::int16_t>&);
template npu_utils::Result<void> assign_moved<std::int32_t>(Tensor&, const nd::View<std::int32_t>&);
template npu_utils::Result<void> assign_moved<std::int64_t>(Tensor&, const nd::View<std::int64_t>&);
template npu_utils::Result<void> assign_moved<i4>(Tensor&, const nd::View<i4>&);

}  // namespace npu_ir_common
