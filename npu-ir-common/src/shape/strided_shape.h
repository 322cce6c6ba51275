// `StridedShape`: tagged axes that each carry a signed stride, plus a signed
// base offset: where every element of an n-dimensional array lies in a flat
// buffer. Construction, re-basing, splitting, windowing, permuting and the
// printed forms; offset enumeration is in strided_offsets.h.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "npu-ir-common/src/axis/axis.h"
#include "npu-ir-common/src/axis/axis_operation.h"
#include "npu-ir-common/src/axis/axis_selector.h"
#include "npu-ir-common/src/axis/axis_size_map.h"
#include "npu-ir-common/src/axis/axis_tag.h"
#include "npu-ir-common/src/axis/axis_tag_size.h"
#include "npu-ir-common/src/element_type.h"
#include "npu-ir-common/src/shape/sequencer_form.h"
#include "npu-ir-common/src/shape/shape_table.h"
#include "npu-ir-common/src/shape/strided_layout.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/printed.h"

namespace npu_ir_common {

struct LabeledShape;

// One queued change to a strided shape.
struct StridedShapeEdit {
  struct Extend {
    std::uint64_t axis;
    std::uint64_t amount;
  };
  struct Split {
    std::uint64_t axis;
    std::uint64_t factor;
  };
  struct Permute {
    std::vector<std::uint64_t> permutation;
  };
  std::variant<Extend, Split, Permute> edit;
};

class StridedShape {
 public:
  StridedShape() = default;
  explicit StridedShape(std::vector<AxisTagSizeStride> axes, std::int64_t offset = 0)
      : axes_(std::move(axes)), offset_(offset) {}

  // Row-major layout over `sizes`, every tag `None`, offset 0.
  static StridedShape contiguous(std::span<const std::uint64_t> sizes);
  // Row-major layout over the entries' sizes, each axis keeping its tag.
  static StridedShape from_tagged_sizes(std::span<const AxisTagSize> entries);
  // Row-major layout over the labelled axes' sizes, axis i tagged `Label`
  // with the letter of the i-th axis.
  static StridedShape from_labeled(const LabeledShape& shape);
  // Replaces every tag, in order; fails with "expected {} tag(s) but got {}
  // tag(s)" when the counts differ.
  [[nodiscard]] npu_utils::Result<StridedShape> with_tags(std::vector<AxisTag> tags) &&;

  const std::vector<AxisTagSizeStride>& axes() const { return axes_; }
  std::vector<AxisTagSizeStride>& axes_mut() { return axes_; }
  std::int64_t offset() const { return offset_; }
  void set_offset(std::int64_t offset) { offset_ = offset; }
  std::size_t ndim() const { return axes_.size(); }
  // Product of the sizes; 1 without axes. A product beyond 64 bits stops.
  std::uint64_t volume() const;
  // The entry at a position, or nothing past the last axis.
  const AxisTagSizeStride* axis(std::size_t position) const;
  // Sizes, strides and offset in order.
  StridedLayout strided_layout() const;
  // Elements from the start of storage to one past the last addressed
  // element (0 when no element is addressed). An offset beyond 64 bits
  // stops; the checked form gives nothing instead.
  std::uint64_t aligned_volume() const;
  std::optional<std::uint64_t> checked_aligned_volume() const;

  // The position of the first axis whose tag equals `tag`.
  std::optional<std::size_t> position_of_tag(const AxisTag& tag) const;
  // The position of the first axis whose label text is the letter of
  // `axis`, or nothing: its callers change that axis in place, and a letter
  // no axis carries is their own error (a decoded shape can lack it).
  std::optional<std::size_t> axis_by_label(Axis axis) const;

  // offset += n; returns the shape for chaining.
  StridedShape& add_base_offset(std::int64_t n);
  // Every stride times n.
  void scale_strides(std::int64_t n);
  // Every stride becomes bits x stride / 8 (truncating toward zero); gives
  // the axis entries. These conversions stop with the overflow text when a
  // product leaves 64 bits.
  const std::vector<AxisTagSizeStride>& strides_to_bytes(std::uint32_t bits);
  const std::vector<AxisTagSizeStride>& strides_to_bytes(const ElementType& t) {
    return strides_to_bytes(static_cast<std::uint32_t>(t.bit_width()));
  }
  // Element-counted to byte-counted layout for elements of `bits` bits:
  // sub-byte elements shrink the innermost axis (its size x bits must be a
  // multiple of 8), wider ones get an innermost byte axis.
  void to_byte_layout(std::uint32_t bits);
  void to_byte_layout(const ElementType& t) {
    to_byte_layout(static_cast<std::uint32_t>(t.bit_width()));
  }
  // Each element becomes n consecutive sub-elements: strides and offset
  // times n, then an innermost axis {None, n, 1}. A negative n stops.
  void append_inner_axis(std::int64_t n);

  // Splits the axis at `position` into an outer part (size / factor, stride
  // x factor) inserted before the inner part (factor, the old stride);
  // returns (outer tag, inner tag), or nothing (shape unchanged) when the
  // position is out of range or factor does not divide the size. A zero
  // factor or a zero-sized axis stops the operation.
  std::optional<std::pair<AxisTag, AxisTag>> split_axis(std::size_t position, std::uint64_t factor);
  // The same on the first axis labelled with the letter of `axis`.
  std::optional<std::pair<AxisTag, AxisTag>> split_axis_by_label(Axis axis, std::uint64_t factor);
  // Inserts {tag, size, stride 0} before the axis at `position`, which must
  // exist.
  void insert_broadcast_axis(std::size_t position, std::uint64_t size, AxisTag tag);
  // The axis at `position` (size n) becomes the n - window + 1 window
  // positions ("/f" tag) followed by an in-window axis of `window` elements
  // ("/w" tag), both with the old stride. Out of range: nothing changes.
  void slide_axis(std::size_t position, std::uint64_t window);
  // New axis i is a copy of old axis permutation[i]; a repeated position
  // repeats that axis. The length must equal ndim() ("the length of
  // permutation should be {}.", checked first), then every position must be
  // below it; the shape is unchanged on error.
  [[nodiscard]] npu_utils::Result<void> permute_axes(std::span<const std::uint64_t> permutation);

  // Axis-list edits naming axes by selector (strided_axis_list.cpp). Each
  // checks before it changes anything; the ones that return the shape
  // return it for further calls. An operation that needs an existing axis
  // refuses a selector that resolves to nothing or to the end.
  std::optional<std::size_t> axis_position(const AxisSelector& selector) const;
  const AxisTagSizeStride* axis_entry(const AxisSelector& selector) const;
  // A stride-0 axis of `size` before the selected axis (End appends).
  [[nodiscard]] npu_utils::Result<StridedShape*> insert_axis(const AxisSelector& selector,
                                                             std::uint64_t size, AxisTag tag);
  [[nodiscard]] npu_utils::Result<StridedShape*> insert_axis(std::size_t position,
                                                             std::uint64_t size, AxisTag tag) {
    return insert_axis(AxisSelector::index(position), size, std::move(tag));
  }
  [[nodiscard]] npu_utils::Result<StridedShape*> insert_axis(const AxisSelector& selector,
                                                             std::uint64_t size,
                                                             std::string label) {
    return insert_axis(selector, size, AxisTag::label_owned(std::move(label)));
  }
  // Narrows the axis `selector` denotes (AxisTagSizeStride::narrow) and adds
  // the change to the base offset. A selector that denotes no axis (or one
  // past the last) stops.
  void slice_axis(const AxisSelector& selector, AxisRange range);
  // Keeps the indices begin .. end - 1; the offset moves by begin x stride.
  [[nodiscard]] npu_utils::Result<StridedShape*> narrow_axis(const AxisSelector& selector,
                                                             std::uint64_t begin,
                                                             std::uint64_t end);
  // Frame axis (size - window + 1) and window axis (window), same stride.
  // A selector that resolves to nothing leaves the shape unchanged.
  [[nodiscard]] npu_utils::Result<StridedShape*> slide_axis(const AxisSelector& selector,
                                                            std::uint64_t window);
  // Outer axis (size / factor, stride x factor) before the inner axis
  // (factor); the tags of both for relabelling, or nothing (unchanged) when
  // the selector resolves to nothing or factor does not divide the size.
  [[nodiscard]] npu_utils::Result<std::optional<std::pair<AxisTag*, AxisTag*>>> split_axis(
      const AxisSelector& selector, std::uint64_t factor);
  // Keeps every factor-th index.
  [[nodiscard]] npu_utils::Result<StridedShape*> step_axis(const AxisSelector& selector,
                                                           std::uint64_t factor);
  // Rounds the size up to a multiple of the alignment.
  [[nodiscard]] npu_utils::Result<StridedShape*> align_axis_size(const AxisSelector& selector,
                                                                 std::uint64_t alignment);
  // Clears the tags of every axis not selected; every selector must resolve.
  [[nodiscard]] npu_utils::Result<void> retain_axis_tags(std::span<const AxisSelector> keep);
  [[nodiscard]] npu_utils::Result<void> retain_axis_tags(const AxisTag& keep);
  // Drops axes of size 0 or 1 and, with `merge`, fuses contiguous
  // neighbours, never at or across an anchor axis (anchors that resolve to
  // nothing are skipped).
  void compact_axes(bool merge, std::vector<AxisSelector> anchors);
  void compact_axes(bool merge, const AxisTag& anchor);
  // Loop sizes and strides innermost first, padded to eight, and the base.
  [[nodiscard]] npu_utils::Result<SequencerForm> to_sequencer_form() const;
  // Axis i of the result is the axis tagged tags[i]; every axis must be
  // named exactly once. Gives the permutation applied: for each new
  // position, the position the axis had before.
  [[nodiscard]] npu_utils::Result<std::vector<std::uint64_t>> reorder_by_tags(
      std::span<const AxisTag> tags);
  // Applies queued edits in order. An out-of-range Extend stops; a Split
  // that does not apply is skipped; a bad Permute is an error and the shape
  // stays as it was.
  [[nodiscard]] npu_utils::Result<void> apply_edits(std::span<const StridedShapeEdit> edits);

  // Applies the steps of a lowering plan in order: Pad grows an axis, Split
  // splits it (outer part first), Permute reorders. The other steps do not
  // occur in lowering plans and are refused ("not implemented"). On error
  // the shape stays as it was.
  [[nodiscard]] npu_utils::Result<void> apply_axis_operations(const AxisOperations& operations);

  // "base: {offset}, [tag=size:stride, ...]".
  std::string compact_text() const;
  // "base: {offset}\n" and entry_table().
  std::string fmt_table() const;
  // Tags, sizes and strides, one centred column per axis: the table of
  // fmt_table, of the alternate diagnostic form and of each cell of a
  // projection shape's diagnostic form.
  ShapeTable entry_table() const;
  // "[tag=(size: s, stride: d), ...]\noffset: {offset}" (as a tensor shape).
  std::string display_text() const;

  friend bool operator==(const StridedShape& a, const StridedShape& b) {
    return a.offset_ == b.offset_ && a.axes_ == b.axes_;
  }

 private:
  void compact_axis_range(std::size_t begin, std::size_t end, bool merge);
  npu_utils::Result<void> apply_edits_in_place(std::span<const StridedShapeEdit> edits);
  npu_utils::Result<void> apply_axis_operations_in_place(const AxisOperations& operations);

  std::vector<AxisTagSizeStride> axes_;
  std::int64_t offset_ = 0;
};

// `StridedShape { axes: [...], offset: N }`; the alternate form is a table of
// tags, sizes, strides and a last row holding the offset.
void debug_fmt(npu_utils::Formatter& f, const StridedShape& s);

}  // namespace npu_ir_common
