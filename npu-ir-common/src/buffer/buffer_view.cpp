// Range checks and typed views over buffer storage, instantiated once per
// host element type.
#include "npu-ir-common/src/buffer/buffer_view.h"

#include "npu-utils/src/numbers/bf16.h"
#include "npu-utils/src/numbers/bool8.h"
#include "npu-utils/src/numbers/f16.h"
#include "npu-utils/src/numbers/f8.h"

namespace npu_ir_common {

namespace nd = npu_utils::nd;

namespace {

// Turns a buffer's bytes into typed array views or owned arrays once the layout is known to stay
// within the bytes in use. view and view_mut both end in make_view, which checks range and base
// alignment before it builds the view. to_array copies what view returns, while to_int4_array runs
// make_view over a temporary vector of unpacked values. A layout that reaches too far comes back
// as an error result.
template <typename E>
npu_utils::Result<nd::BasicView<E>> make_view(E* base, std::uint64_t byte_len,
                                              const StridedLayout& layout) {
  if (!layout_fits_bytes(layout, byte_len, sizeof(E))) {
    return npu_utils::fail(kShapeRangeExceedsBuffer);
  }
  NPU_ENSURE(reinterpret_cast<std::uintptr_t>(base) % alignof(E) == 0,
             "buffer storage is not aligned for its element type");
  // The division rounds down as in layout_fits_bytes, so both count the same elements: 10 bytes of
  // float give a span of 2, and the last 2 bytes stay out of reach.
  std::span<E> storage(base, static_cast<std::size_t>(byte_len / sizeof(E)));
  auto v = nd::BasicView<E>::from_layout(storage, layout.to_array_shape());
  if (!v) return npu_utils::fail(kShapeRangeExceedsBuffer);
  return v;
}

}  // namespace

bool layout_fits_bytes(const StridedLayout& layout, std::uint64_t byte_len, std::size_t width) {
  return layout_fits(layout, byte_len / width);
}

template <typename T>
npu_utils::Result<nd::View<T>> view(const Buffer& buffer, const StridedLayout& layout) {
  return make_view(reinterpret_cast<const T*>(buffer.as_slice().data()), buffer.len(), layout);
}

template <typename T>
npu_utils::Result<nd::ViewMut<T>> view_mut(Buffer& buffer, const StridedLayout& layout) {
  // make_view repeats this check, but only after as_mut_slice may have copied the whole shared
  // storage.
  if (!layout_fits_bytes(layout, buffer.len(), sizeof(T))) {
    return npu_utils::fail(kShapeRangeExceedsBuffer);
  }
  // The address must be taken from this call: copy-on-write may move the bytes, and an earlier
  // address would still point into storage other buffers share.
  auto bytes = buffer.as_mut_slice();
  return make_view(reinterpret_cast<T*>(bytes.data()), buffer.len(), layout);
}

template <typename T>
npu_utils::Result<nd::Array<T>> to_array(const Buffer& buffer, const StridedLayout& layout) {
  auto v = TRY(view<T>(buffer, layout));
  return v.to_owned();
}

npu_utils::Result<nd::Array<npu_utils::i4>> to_int4_array(const Buffer& buffer,
                                                          const StridedLayout& layout) {
  // The layout counts 4-bit values, not bytes: 3 bytes in use unpack to 6 values, even if only 5
  // were packed.
  const std::vector<std::int8_t> unpacked = buffer.unpack_int4();
  std::vector<npu_utils::i4> values;
  values.reserve(unpacked.size());
  for (std::int8_t v : unpacked)
    values.push_back(npu_utils::i4::from_bits(static_cast<std::uint8_t>(v)));
  auto v = TRY(make_view<const npu_utils::i4>(values.data(), values.size(), layout));
  // The view points into the local vector, so its elements must be copied out before the return.
  return v.to_owned();
}

#define NPU_BUFFER_VIEW_INSTANCES(T)                                                     \
  template npu_utils::Result<nd::View<T>> view<T>(const Buffer&, const StridedLayout&);  \
  template npu_utils::Result<nd::ViewMut<T>> view_mut<T>(Buffer&, const StridedLayout&); \
  template npu_utils::Result<nd::Array<T>> to_array<T>(const Buffer&, const StridedLayout&);

// The template bodies are defined here, so an element type missing from this list fails at link
// time for callers elsewhere.
NPU_BUFFER_VIEW_INSTANCES(std::uint8_t)
NPU_BUFFER_VIEW_INSTANCES(std::int8_t)
NPU_BUFFER_VIEW_INSTANCES(std::int16_t)
NPU_BUFFER_VIEW_INSTANCES(std::int32_t)
NPU_BUFFER_VIEW_INSTANCES(std::int64_t)
NPU_BUFFER_VIEW_INSTANCES(float)
NPU_BUFFER_VIEW_INSTANCES(double)
NPU_BUFFER_VIEW_INSTANCES(npu_utils::f16)
NPU_BUFFER_VIEW_INSTANCES(npu_utils::bf16)
NPU_BUFFER_VIEW_INSTANCES(npu_utils::f8_e4)
NPU_BUFFER_VIEW_INSTANCES(npu_utils::f8_e5)
NPU_BUFFER_VIEW_INSTANCES(npu_utils::i4)
NPU_BUFFER_VIEW_INSTANCES(npu_utils::di4)
NPU_BUFFER_VIEW_INSTANCES(npu_utils::bool8)

#undef NPU_BUFFER_VIEW_INSTANCES

}  // namespace npu_ir_common
