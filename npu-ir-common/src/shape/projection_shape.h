// `ProjectionShape`: the three axis lists of a buffer layout where every
// axis also carries a stride, projecting the layout onto positions of some
// flat array (the buffer itself, or the labelled tensor it was lowered from);
// tiling and window splits change layout and strides together.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "npu-ir-common/src/axis/axis_tag_size.h"
#include "npu-ir-common/src/shape/strided_layout.h"
#include "npu-ir-common/src/shape/strided_shape.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/printed.h"

namespace npu_ir_common {

class BufferShape;
class LoweredActivationShape;
struct LabeledShape;

class ProjectionShape {
 public:
  ProjectionShape() = default;
  ProjectionShape(StridedShape partitioning, StridedShape in_slice, StridedShape tail,
                  std::uint64_t tail_shape_alignment)
      : partitioning_(std::move(partitioning)),
        in_slice_(std::move(in_slice)),
        tail_(std::move(tail)),
        alignment_(tail_shape_alignment) {}

  // Offsets all 0 ("base must be 0"), then the partitioning volume.
  [[nodiscard]] npu_utils::Result<void> check_projection() const;
  [[nodiscard]] npu_utils::Result<void> check_projection(std::uint64_t num_slices) const;
  // The shortest prefix of the axes whose sizes (rounded up to powers of two)
  // multiply to the slice count becomes the partitioning; the last
  // `tail_axes` of the rest the tail. Errors: "base must be 0", "cannot find
  // partitioning axis: " and the strided table, more tail axes than remain.
  [[nodiscard]] static npu_utils::Result<ProjectionShape> from_strided_shape(
      const StridedShape& shape, std::uint64_t tail_shape_alignment, std::size_t tail_axes);
  [[nodiscard]] static npu_utils::Result<ProjectionShape> from_strided_shape(
      const StridedShape& shape, std::uint64_t tail_shape_alignment, std::size_t tail_axes,
      std::uint64_t num_slices);

  // The projection of a lowered activation onto the memory of the labeled
  // tensor it was lowered from: the lowering plan applied to the labeled
  // tensor's dense layout, aligned to the chip's mac_width, one tail axis.
  [[nodiscard]] static npu_utils::Result<ProjectionShape> from_lowered_activation(
      const LoweredActivationShape& lowered, const LabeledShape& labeled);

  const StridedShape& partitioning_shape() const { return partitioning_; }
  const StridedShape& in_slice_shape() const { return in_slice_; }
  const StridedShape& tail_shape() const { return tail_; }
  std::uint64_t tail_shape_alignment() const { return alignment_; }
  void set_tail_shape_alignment(std::uint64_t a) { alignment_ = a; }

  std::size_t ndim() const { return partitioning_.ndim() + in_slice_.ndim() + tail_.ndim(); }
  // The entry at a combined position, or nothing past the last axis.
  const AxisTagSizeStride* axis(std::size_t position) const;
  // As axis(); a missing axis stops the operation.
  const AxisTagSizeStride& axis_required(std::size_t position) const;
  AxisTagSizeStride& axis_mut(std::size_t position);
  std::vector<AxisTagSizeStride> axes() const;
  std::vector<std::uint64_t> sizes() const;
  std::uint64_t volume() const;

  StridedShape to_strided_shape() const;
  BufferShape to_buffer_shape() const;
  // In-slice volume times the tail volume rounded up to the alignment (0
  // stops).
  std::uint64_t slice_volume() const;
  std::uint64_t aligned_volume() const;
  // The layout of the buffer projection of to_buffer_shape().
  StridedLayout strided_layout() const;
  ProjectionShape without_unit_axes() const;
  // Axes sorted by tag, stride and size, runs of equal tags merged, then
  // ordered by stride, largest first.
  std::vector<AxisTagSize> projection_run_list() const;

  // The axis visits every factor-th element: stride x factor, size
  // ceil(size / factor).
  void tile_axis(std::size_t position, std::uint64_t factor);
  // Splits the axis into an outer axis (ceil(n / factor), stride x factor)
  // inserted before the inner one (factor, stride).
  void split_axis_tiled(std::size_t position, std::uint64_t factor);
  // The axis (LabelStride tag) becomes the window positions ("/f") and a
  // following in-window axis ("/w") of `window` elements.
  void split_window(std::size_t position, std::uint64_t window);

  friend bool operator==(const ProjectionShape&, const ProjectionShape&) = default;

 private:
  // The list holding a combined position and the position within it.
  std::pair<StridedShape*, std::size_t> locate(std::size_t position);

  StridedShape partitioning_;
  StridedShape in_slice_;
  StridedShape tail_;
  std::uint64_t alignment_ = 0;
};

// The sizes of the three axis lists' entries, in axis order (partitioning,
// in-slice, tail): one per axis.
std::vector<std::uint64_t> projection_axis_sizes(const ProjectionShape& s);

// The three compact strided forms on separate lines, then
// "tail_shape_alignment: N".
std::string to_string(const ProjectionShape& s);
// A one-row table of the three strided tables (plain and alternate alike).
void debug_fmt(npu_utils::Formatter& f, const ProjectionShape& s);

}  // namespace npu_ir_common
