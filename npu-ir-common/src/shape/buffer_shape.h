// `BufferShape`: the layout of a tensor spread over the chip's slices as
// three lists of tagged axes (partitioning, in-slice, tail) and the padding
// alignment of the tail block; its volumes, strided layouts and edits.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "npu-ir-common/src/axis/axis.h"
#include "npu-ir-common/src/axis/axis_tag_size.h"
#include "npu-ir-common/src/element_type.h"
#include "npu-ir-common/src/shape/strided_layout.h"
#include "npu-ir-common/src/shape/strided_shape.h"
#include "npu-ir-common/src/shape/tagged_shape.h"
#include "npu-utils/src/align.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/printed.h"

namespace npu_ir_common {

class ProjectionShape;

using npu_utils::round_up_to_power_of_two;
// The slices a partitioning spans: the product of the entries' sizes, each
// rounded up to a power of two (0 and 1 count as 1), wrapping past 64 bits.
template <class Entries>
std::uint64_t partitioning_volume(const Entries& entries) {
  std::uint64_t p = 1;
  for (const auto& e : entries) p *= round_up_to_power_of_two(e.size);
  return p;
}

// Strides and divisors that turn a logical index along one source axis into
// an element offset (outer pieces first).
struct AxisDecomposition {
  std::vector<std::int64_t> strides;
  std::vector<std::uint64_t> divisors;
  friend bool operator==(const AxisDecomposition&, const AxisDecomposition&) = default;
};

class BufferShape {
 public:
  BufferShape() = default;
  BufferShape(std::vector<AxisTagSize> partitioning, std::vector<AxisTagSize> in_slice,
              std::vector<AxisTagSize> tail, std::uint64_t tail_shape_alignment)
      : partitioning_(std::move(partitioning)),
        in_slice_(std::move(in_slice)),
        tail_(std::move(tail)),
        alignment_(tail_shape_alignment) {}

  // Builds the shape and checks the partitioning volume against the chip's
  // slice count; the error carries the printed shape as context.
  [[nodiscard]] static npu_utils::Result<BufferShape> create(std::vector<AxisTagSize> partitioning,
                                                             std::vector<AxisTagSize> in_slice,
                                                             std::vector<AxisTagSize> tail,
                                                             std::uint64_t tail_shape_alignment);

  // "invalid partitioning shape volume" unless the partitioning sizes,
  // rounded up to powers of two, multiply to the chip's slice count.
  [[nodiscard]] npu_utils::Result<void> check_partitioning_volume() const;
  [[nodiscard]] npu_utils::Result<void> check_partitioning_volume(std::uint64_t num_slices) const;

  const std::vector<AxisTagSize>& partitioning_shape() const { return partitioning_; }
  const std::vector<AxisTagSize>& in_slice_shape() const { return in_slice_; }
  const std::vector<AxisTagSize>& tail_shape() const { return tail_; }
  std::uint64_t tail_shape_alignment() const { return alignment_; }
  void set_tail_shape_alignment(std::uint64_t a) { alignment_ = a; }

  std::size_t ndim() const { return partitioning_.size() + in_slice_.size() + tail_.size(); }
  // The entry at a combined position (partitioning, in-slice, tail); a
  // position at or beyond ndim() stops the operation.
  const AxisTagSize& axis(std::size_t position) const;
  const AxisTagSize& axis(AxisIndex index) const { return axis(index.position()); }
  AxisTagSize& axis_mut(std::size_t position);
  // The size of the axis at a combined position (as axis() finds it).
  std::uint64_t size_of_axis(std::size_t position) const { return axis(position).size; }
  // All entries in combined order.
  std::vector<AxisTagSize> axes() const;
  // The tags of all axes in combined order, referring into this shape.
  std::vector<std::reference_wrapper<const AxisTag>> into_axes() const;
  // A copy of the entry at each of `positions`, in their order, each
  // position taken as the AxisIndex of its low byte; one past the last axis
  // stops, as axis() does.
  std::vector<AxisTagSize> permuted_axes(std::span<const std::uint64_t> positions) const;
  // In-slice entries followed by tail entries.
  std::vector<AxisTagSize> slice_axes() const;
  const AxisTagSize* last_tail_axis() const { return tail_.empty() ? nullptr : &tail_.back(); }
  std::vector<std::uint64_t> sizes() const;

  // Counts; one that leaves 64 bits stops.
  std::uint64_t volume() const;
  std::uint64_t tail_volume() const;
  // The tail volume rounded up to a multiple of the alignment (as it is
  // when the alignment is 0).
  std::uint64_t aligned_tail_volume() const;
  std::uint64_t slice_volume() const;
  std::uint64_t aligned_volume() const;
  // The aligned volume, nothing when it leaves 64 bits.
  std::optional<std::uint64_t> checked_aligned_volume() const;
  // The bytes of the aligned volume's elements of `element_type`; nothing
  // when they leave 64 bits (size_in_bytes stops then).
  std::optional<std::uint64_t> checked_size_in_bytes(const ElementType& element_type) const;
  std::uint64_t size_in_bytes(const ElementType& element_type) const;
  // The tail volume is not a multiple of the alignment (0 stops).
  bool has_tail_padding() const;

  TaggedShape slice_tagged_shape() const;
  // The entry `AxisTag::is_in_shape` finds, or nothing.
  const AxisTagSize* axis_by_tag(const AxisTag& tag) const;
  BufferShape without_unit_axes() const;

  // The buffer's own strides (alignment 0 stops): tail row-major from 1,
  // in-slice from the aligned tail volume, partitioning from the slice
  // volume stepping by powers of two.
  ProjectionShape into_buffer_projection() const;
  StridedLayout strided_layout() const;
  // One strided list with plain row-major partitioning strides.
  StridedShape to_strided_shape() const;
  StridedShape slice_strided_shape() const;
  StridedShape in_slice_strided_shape() const;
  // The strides of the dense labelled tensor the layout was lowered from.
  [[nodiscard]] npu_utils::Result<ProjectionShape> to_label_projection() const;
  // For each source axis, the pieces of the buffer projection whose tag
  // derives from its tag (a stride tag finds stride tags only): strides and
  // divisors, the largest tag stride first (a tag without a stride counts
  // below every stride; equal strides keep the outer piece first). A
  // divisor past 64 bits or of 0 is an error.
  [[nodiscard]] npu_utils::Result<std::vector<AxisDecomposition>> index_layouts(
      std::span<const AxisTagSize> source_axes) const;

  // Changes the alignment while keeping the number of padding elements;
  // "the number of tail padding has been changed" otherwise, with the new
  // alignment stored all the same.
  [[nodiscard]] npu_utils::Result<void> update_tail_shape_alignment(std::uint64_t alignment);
  // The tail becomes one axis of the aligned tail volume.
  void flatten_tail();
  BufferShape with_flattened_tail() const;
  // Re-splits the slice axes for a new alignment by their strides.
  void realign_slice(std::uint64_t alignment);
  // The same split by strides for a read width, keeping the alignment.
  void rebalance_tail(std::uint64_t width);
  void scale_up_tail(std::uint64_t factor);
  [[nodiscard]] npu_utils::Result<void> scale_down_tail(std::uint64_t factor, bool allow_remainder);
  // Removes the entry at a combined position; out of range stops.
  void remove_axis(std::size_t position);

  friend bool operator==(const BufferShape&, const BufferShape&) = default;

 private:
  std::vector<AxisTagSize> partitioning_;
  std::vector<AxisTagSize> in_slice_;
  std::vector<AxisTagSize> tail_;
  std::uint64_t alignment_ = 0;
};

// The offset of one logical index per source axis.
std::int64_t index_layout_offset(std::span<const AxisDecomposition> layouts,
                                 std::span<const std::uint64_t> indices);

// "partitioning_shape: [..], in_slice_shape: [..], tail_shape: [..],
// tail_shape_alignment: N".
std::string to_string(const BufferShape& s);
// `BufferShape { partitioning_shape: .., .. }`; the alternate form is a
// table of the three lists when the partitioning volume holds.
void debug_fmt(npu_utils::Formatter& f, const BufferShape& s);

}  // namespace npu_ir_common
