// Tensor data seen as elements of one width, without their type: the pure
// moves (broadcasts, depth and space, channel permutations, gathers, joins)
// are written once over the element width as changes of an element layout
// followed by one copy through npu-utils's width kernels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "npu-ir-common/src/buffer/buffer.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/layout.h"

namespace npu_executor {

// Elements of `width` bytes at the offsets `layout` gives from `base`
// (element 0 of the storage; every offset the layout reaches lies in it).
struct ElementBlock {
  std::size_t width = 1;
  npu_utils::nd::Layout layout;
  const std::byte* base = nullptr;
};

// The tensor's aligned extent (alignment slots included), row-major over
// TensorShape::sizes. Bool and packed Int4 are refused (element_width),
// projection and strided shapes by the aligned layout, a short buffer with
// "shape range exceeds the buffer".
[[nodiscard]] npu_utils::Result<ElementBlock> aligned_block(const npu_ir_common::Tensor& t);
[[nodiscard]] npu_utils::Result<ElementBlock> aligned_block(const npu_ir_common::Tensor& t,
                                                            std::size_t width);
// The tensor's valid elements in the shape's own layout.
[[nodiscard]] npu_utils::Result<ElementBlock> valid_block(const npu_ir_common::Tensor& t);
// The same with a width the caller has settled (Bool, one byte, where its
// moves serve it).
[[nodiscard]] npu_utils::Result<ElementBlock> valid_block(const npu_ir_common::Tensor& t,
                                                          std::size_t width);

// A new buffer holding the block's elements in row-major order of its
// layout.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> copy_out(const ElementBlock& block);
// Copies the block's elements into `dst` (element 0 of a storage of
// elements of the block's width) at the offsets of `dst_layout`, which has
// the block's shape. Both layouts have been checked against their storages.
void copy_into(std::byte* dst, const npu_utils::nd::Layout& dst_layout, const ElementBlock& block);

// The layout with axis `axis` seen as the axes `parts` (outermost first,
// their product the axis's size): always possible, whatever the stride.
// "attempt to divide by zero" for a part of 0 on a non-empty axis, the
// shape error IncompatibleShape when the product differs.
[[nodiscard]] npu_utils::Result<npu_utils::nd::Layout> split_axis(
    const npu_utils::nd::Layout& layout, std::size_t axis, std::span<const std::size_t> parts);

// The tensor's aligned block shown in the axis order `order` (no copy).
[[nodiscard]] npu_utils::Result<ElementBlock> block_in_order(const npu_ir_common::Tensor& t,
                                                             const npu_ir_common::AxisSet& order);
// The row-major layout of a fresh storage over the shape's aligned sizes,
// shown in the axis order `order`.
[[nodiscard]] npu_utils::Result<npu_utils::nd::Layout> storage_in_order(
    const npu_ir_common::TensorShape& shape, const npu_ir_common::AxisSet& order);
// A new buffer of `count` elements of the block's width into which the
// block is copied at the offsets of `dst_layout`.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> copy_to_new(
    const ElementBlock& block, const npu_utils::nd::Layout& dst_layout, std::uint64_t count);

// The positions, in the shape's axis order, of the axes of `order`: the
// permutation that shows a layout over the shape in that order ("target
// axis_map({}) is not compatible with {}." unless both hold the same axes).
[[nodiscard]] npu_utils::Result<std::vector<std::size_t>> positions_in(
    const npu_ir_common::TensorShape& shape, const npu_ir_common::AxisSet& order);

// The size of a labeled axis of a shape with an axis-size map ("AxisSizeMap
// cannot be retreived" for the other kinds, "{} does not exist in {}." for
// an absent axis), as an error rather than a stop.
[[nodiscard]] npu_utils::Result<std::uint64_t> axis_size(const npu_ir_common::TensorShape& shape,
                                                         npu_ir_common::Axis axis);

// The bytes of the element type's zero (its zero point for quantised
// kinds, both halves for DoubleInt4, 0 for Bool and the float kinds).
[[nodiscard]] npu_utils::Result<std::vector<std::byte>> zero_element_bytes(
    const npu_ir_common::ElementType& type);

// A count of elements to pad, as the signed amount the padding takes ("padding
// of {} elements does not fit a signed 64-bit count").
[[nodiscard]] npu_utils::Result<std::int64_t> signed_padding(std::uint64_t amount);

// The text of a division by zero the moves refuse (a block or a size of 0).
inline constexpr const char* kDivideByZero = "attempt to divide by zero";

}  // namespace npu_executor
