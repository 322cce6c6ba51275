// Element blocks of tensors and the one copy of every pure move.
#include "npu-executor-common/src/operator/calculate/data_movement/element_block.h"

#include "npu-ir-common/src/buffer/buffer_view.h"
#include "npu-ir-common/src/tensor/element_width.h"
#include "npu-ir-common/src/tensor/host_type.h"
#include "npu-ir-common/src/tensor/tensor_layout.h"
#include "npu-utils/src/ndarray/copy_kernels.h"
#include "npu-utils/src/ndarray/shape_error.h"

namespace npu_executor {

namespace nd = npu_utils::nd;
using npu_ir_common::Buffer;
using npu_ir_common::Tensor;
using npu_utils::Result;

namespace {

// The block borrows: its base points into the tensor's own buffer, so it must not outlive that
// buffer. The layout is checked against the buffer here, before any pointer is handed out, because
// copy_into does no checking of its own.
Result<ElementBlock> block_over(const Tensor& t, const npu_ir_common::StridedLayout& layout,
                                std::size_t width) {
  if (!npu_ir_common::layout_fits_bytes(layout, t.buffer().len(), width))
    return npu_utils::fail(npu_ir_common::kShapeRangeExceedsBuffer);
  nd::Layout l = layout.to_array_shape();
  // check_fits counts in elements, so the byte length is divided by the width; bytes short of a
  // whole element at the end do not count.
  TRY(l.check_fits(static_cast<std::size_t>(t.buffer().len() / width)));
  return ElementBlock{width, std::move(l), t.buffer().as_slice().data()};
}

}  // namespace

Result<ElementBlock> aligned_block(const Tensor& t) {
  return aligned_block(t, TRY(npu_ir_common::element_width(t.element_type())));
}

// The caller's width is used as given and the element type is not consulted; the only test is that
// the layout at this width fits the buffer.
Result<ElementBlock> aligned_block(const Tensor& t, std::size_t width) {
  const npu_ir_common::StridedLayout layout = TRY(npu_ir_common::aligned_layout(t.shape()));
  return block_over(t, layout, width);
}

Result<ElementBlock> valid_block(const Tensor& t) {
  return valid_block(t, TRY(npu_ir_common::element_width(t.element_type())));
}

Result<ElementBlock> valid_block(const Tensor& t, std::size_t width) {
  const npu_ir_common::StridedLayout layout = TRY(npu_ir_common::valid_layout(t.shape()));
  return block_over(t, layout, width);
}

// Nothing is checked here: the caller must already know that dst_layout stays inside dst, as
// copy_to_new does through check_fits.
void copy_into(std::byte* dst, const nd::Layout& dst_layout, const ElementBlock& block) {
  nd::copy_elements(block.width, dst, dst_layout, block.base, block.layout);
}

Result<Buffer> copy_out(const ElementBlock& block) {
  const std::optional<std::size_t> count = nd::checked_element_count(block.layout.shape());
  // Tested by division, since the product itself could wrap and lead to a buffer that is too
  // small.
  if (!count || *count > SIZE_MAX / block.width)
    return nd::fail_shape(nd::ShapeErrorKind::Overflow);
  // Storage need not be cleared: the row-major layout below writes each of the count elements.
  Buffer out = TRY(Buffer::alloc_for_overwrite(*count * block.width));
  if (*count != 0)
    copy_into(out.as_mut_slice().data(), nd::Layout::row_major(block.layout.shape()), block);
  return out;
}

// Replaces one axis by several without moving data; axis must be below layout.ndim(). An axis of
// size 12 and stride 2 split into {3, 4} gets strides {8, 2}. With no parts, an axis of size 1
// disappears.
Result<nd::Layout> split_axis(const nd::Layout& layout, std::size_t axis,
                              std::span<const std::size_t> parts) {
  const std::size_t size = layout.shape()[axis];
  std::size_t product = 1;
  for (std::size_t p : parts) {
    // A zero part is accepted only on an axis that is itself empty, where the product becomes 0
    // and matches the size.
    if (p == 0 && size != 0) return npu_utils::fail(kDivideByZero);
    if (p != 0 && product > SIZE_MAX / p) return nd::fail_shape(nd::ShapeErrorKind::Overflow);
    product *= p;
  }
  if (product != size) return nd::fail_shape(nd::ShapeErrorKind::IncompatibleShape);
  std::vector<std::size_t> shape;
  std::vector<std::ptrdiff_t> strides;
  for (std::size_t k = 0; k < layout.ndim(); ++k) {
    if (k != axis) {
      shape.push_back(layout.shape()[k]);
      strides.push_back(layout.strides()[k]);
      continue;
    }
    // Inner parts first: each part's stride is the next inner part's stride
    // times that part's size.
    std::ptrdiff_t stride = layout.strides()[k];
    std::vector<std::ptrdiff_t> part_strides(parts.size());
    for (std::size_t j = parts.size(); j-- > 0;) {
      part_strides[j] = stride;
      stride *= static_cast<std::ptrdiff_t>(parts[j]);
    }
    shape.insert(shape.end(), parts.begin(), parts.end());
    strides.insert(strides.end(), part_strides.begin(), part_strides.end());
  }
  return nd::Layout::strided(shape, strides, layout.offset());
}

Result<std::uint64_t> axis_size(const npu_ir_common::TensorShape& shape, npu_ir_common::Axis axis) {
  // Called for its error alone: a shape without axis labels fails here, before size_of is asked.
  TRY(shape.checked_axis_size_map());
  return shape.size_of(axis);
}

// Entry i is the place in the shape of the axis order[i]: for axes Height, Width, Channel and the
// order Channel, Height, Width the result is {2, 0, 1}.
Result<std::vector<std::size_t>> positions_in(const npu_ir_common::TensorShape& shape,
                                              const npu_ir_common::AxisSet& order) {
  const npu_ir_common::AxisSizeMap* map = TRY(shape.checked_axis_size_map());
  const npu_ir_common::AxisSet axes = map->axes();
  // Must come before the loop, which dereferences position_of without testing it.
  TRY(npu_ir_common::check_compatible(order, axes));
  std::vector<std::size_t> positions;
  positions.reserve(order.size());
  for (npu_ir_common::Axis a : order) positions.push_back(*axes.position_of(a));
  return positions;
}

// Only the layout is permuted; the base pointer and the bytes stay where they are.
Result<ElementBlock> block_in_order(const Tensor& t, const npu_ir_common::AxisSet& order) {
  const std::vector<std::size_t> positions = TRY(positions_in(t.shape(), order));
  ElementBlock block = TRY(aligned_block(t));
  block.layout.permute_axes(positions);
  return block;
}

// The destination counterpart of block_in_order: axes are listed in the wanted order but keep the
// strides of the shape's own row-major storage. Sizes {2, 3, 4} have strides {12, 4, 1}; positions
// {2, 0, 1} give sizes {4, 2, 3} with strides {1, 12, 4}.
Result<nd::Layout> storage_in_order(const npu_ir_common::TensorShape& shape,
                                    const npu_ir_common::AxisSet& order) {
  const std::vector<std::size_t> positions = TRY(positions_in(shape, order));
  const std::vector<std::uint64_t> sizes = shape.sizes();
  nd::Layout layout = nd::Layout::row_major(std::vector<std::size_t>(sizes.begin(), sizes.end()));
  layout.permute_axes(positions);
  return layout;
}

// count is the size of the new storage in elements, not bytes, and may exceed what dst_layout
// covers: with a count of 8 and a layout of 6 elements, the other two read 0.
Result<Buffer> copy_to_new(const ElementBlock& block, const nd::Layout& dst_layout,
                           std::uint64_t count) {
  if (count > UINT64_MAX / block.width) return nd::fail_shape(nd::ShapeErrorKind::Overflow);
  TRY(dst_layout.check_fits(static_cast<std::size_t>(count)));
  // Storage the layout does not cover in full starts as zeros.
  Buffer out = TRY(dst_layout.len() == count ? Buffer::alloc_for_overwrite(count * block.width)
                                             : Buffer::alloc(count * block.width));
  if (!block.layout.is_empty()) copy_into(out.as_mut_slice().data(), dst_layout, block);
  return out;
}

Result<std::vector<std::byte>> zero_element_bytes(const npu_ir_common::ElementType& type) {
  // Bool is answered before the host type visit, as a single 0 byte.
  if (type.kind() == npu_ir_common::ElementKind::Bool) return std::vector<std::byte>{std::byte{0}};
  return npu_ir_common::visit_host_type(
      type, [&]<typename T>(std::type_identity<T>) -> Result<std::vector<std::byte>> {
        const T zero = TRY(npu_ir_common::fill_value<T>(type, npu_ir_common::PadValue::Zero));
        // The bytes are taken in the host's memory order and copied into the vector before the
        // local value goes away.
        const auto* p = reinterpret_cast<const std::byte*>(&zero);
        return std::vector<std::byte>(p, p + sizeof(T));
      });
}

// INT64_MAX itself still passes. Without the test a larger amount would turn negative in the cast,
// UINT64_MAX becoming -1, and calculate_pad would pass on a negative padding.
Result<std::int64_t> signed_padding(std::uint64_t amount) {
  if (amount > static_cast<std::uint64_t>(INT64_MAX))
    return npu_utils::fail("padding of {} elements does not fit a signed 64-bit count", amount);
  return static_cast<std::int64_t>(amount);
}

}  // namespace npu_executor
