// Projection shapes: checks, construction from strided layouts, layouts,
// run lists, tiling and window splits.
#include "npu-ir-common/src/shape/projection_shape.h"

#include <algorithm>

#include <fmt/format.h>

#include "npu-ir-common/src/axis/tag_lists.h"
#include "npu-ir-common/src/shape/buffer_shape.h"
#include "npu-ir-common/src/shape/chip_limits.h"
#include "npu-ir-common/src/shape/labeled_shape.h"
#include "npu-ir-common/src/shape/lowered_activation.h"
#include "npu-ir-common/src/shape/shape_table.h"
#include "npu-utils/src/checked.h"
#include "npu-utils/src/invariant.h"

namespace npu_ir_common {

namespace {

// Splits one strided axis list into partitioning, in-slice and tail lists, then answers questions
// about the layout and edits it in place. A combined position counts through the three lists in
// that order; locate() turns it into a list and an index, and the accessors and edits by position
// build on it. Volumes with padding and the strided layout go through the buffer shape, which this
// helper feeds with tags and sizes but no strides. The splits insert an axis, so positions after
// it move up by one.
std::vector<AxisTagSize> tag_sizes(const StridedShape& s) {
  std::vector<AxisTagSize> out;
  for (const auto& a : s.axes()) out.push_back(a.to_tag_size());
  return out;
}

}  // namespace

npu_utils::Result<void> ProjectionShape::check_projection() const {
  return check_projection(chip_num_slices());
}

// The sizes of the in-slice and tail lists and the alignment are not looked at, so an alignment of
// 0 passes here and stops only later, in slice_volume().
npu_utils::Result<void> ProjectionShape::check_projection(std::uint64_t num_slices) const {
  for (const auto* s : {&partitioning_, &in_slice_, &tail_}) {
    if (s->offset() != 0) return npu_utils::fail("base must be 0");
  }
  if (partitioning_volume(partitioning_.axes()) != num_slices)
    return npu_utils::fail("invalid partitioning shape volume");
  return {};
}

npu_utils::Result<ProjectionShape> ProjectionShape::from_strided_shape(
    const StridedShape& shape, std::uint64_t tail_shape_alignment, std::size_t tail_axes) {
  return from_strided_shape(shape, tail_shape_alignment, tail_axes, chip_num_slices());
}

npu_utils::Result<ProjectionShape> ProjectionShape::from_strided_shape(
    const StridedShape& shape, std::uint64_t tail_shape_alignment, std::size_t tail_axes,
    std::uint64_t num_slices) {
  // The three lists are built from the axes alone, so a nonzero offset would be lost without this
  // check.
  if (shape.offset() != 0) return npu_utils::fail("base must be 0");
  const auto& axes = shape.axes();
  std::optional<std::size_t> prefix;
  std::uint64_t p = 1;
  // With a single slice the empty prefix already matches, and the partitioning list stays empty.
  if (p == num_slices) prefix = 0;
  // For 64 slices and sizes [3, 16, 5, 32], 3 counts as 4 and 4 x 16 = 64, so the prefix is 2
  // axes. With one tail axis, 5 goes in-slice and 32 becomes the tail. Unit axes right after the
  // prefix are left to the later lists.
  for (std::size_t i = 0; !prefix && i < axes.size(); ++i) {
    p *= round_up_to_power_of_two(axes[i].size);
    if (p == num_slices) prefix = i + 1;
    // Products only grow (every factor is at least 1): stop once past.
    if (p > num_slices || p == 0) break;
  }
  if (!prefix) {
    return npu_utils::fail("cannot find partitioning axis: {}", shape.fmt_table());
  }
  const std::size_t rest = axes.size() - *prefix;
  // Must come before the ranges below: with too many tail axes the in-slice range would end before
  // it begins.
  if (tail_axes > rest) {
    return npu_utils::fail("{} tail axes were asked for but only {} axes remain", tail_axes, rest);
  }
  const auto at = [&](std::size_t i) { return axes.begin() + static_cast<std::ptrdiff_t>(i); };
  ProjectionShape projection(
      StridedShape(std::vector<AxisTagSizeStride>(at(0), at(*prefix))),
      StridedShape(std::vector<AxisTagSizeStride>(at(*prefix), at(axes.size() - tail_axes))),
      StridedShape(std::vector<AxisTagSizeStride>(at(axes.size() - tail_axes), axes.end())),
      tail_shape_alignment);
  if (auto r = projection.check_projection(num_slices); !r) {
    return std::unexpected(std::move(r).error().context(to_string(projection)));
  }
  return projection;
}

// The plan is made from the same labeled axis sizes as the dense layout, then applied to that
// layout in place, so the strides still refer to the labeled tensor.
npu_utils::Result<ProjectionShape> ProjectionShape::from_lowered_activation(
    const LoweredActivationShape& lowered, const LabeledShape& labeled) {
  StridedShape dense = StridedShape::from_labeled(labeled);
  const AxisOperations plan = TRY(lowered.lowering_plan(labeled.axis_size_map));
  TRY(dense.apply_axis_operations(plan));
  return from_strided_shape(dense, chip_mac_width(), 1);
}

// With lists of 2, 3 and 1 axes, position 4 becomes index 2 of the in-slice list, and position 6
// gives a null list. Empty lists are passed over.
std::pair<StridedShape*, std::size_t> ProjectionShape::locate(std::size_t position) {
  for (StridedShape* s : {&partitioning_, &in_slice_, &tail_}) {
    if (position < s->ndim()) return {s, position};
    position -= s->ndim();
  }
  return {nullptr, 0};
}

const AxisTagSizeStride* ProjectionShape::axis(std::size_t position) const {
  // The const_cast only lets this share locate(), which changes nothing itself; the result is
  // handed out as const again.
  auto [list, i] = const_cast<ProjectionShape*>(this)->locate(position);
  return list == nullptr ? nullptr : &list->axes()[i];
}

const AxisTagSizeStride& ProjectionShape::axis_required(std::size_t position) const {
  const AxisTagSizeStride* a = axis(position);
  if (a == nullptr) {
    npu_utils::invariant_failed(fmt::format(
        "axis index {} out of range for a projection shape of {} axes", position, ndim()));
  }
  return *a;
}

// The reference points into the list's storage, so a later split of that list can leave it
// dangling.
AxisTagSizeStride& ProjectionShape::axis_mut(std::size_t position) {
  auto [list, i] = locate(position);
  if (list == nullptr) {
    npu_utils::invariant_failed(fmt::format(
        "axis index {} out of range for a projection shape of {} axes", position, ndim()));
  }
  return list->axes_mut()[i];
}

std::vector<AxisTagSizeStride> ProjectionShape::axes() const {
  std::vector<AxisTagSizeStride> out = partitioning_.axes();
  out.insert(out.end(), in_slice_.axes().begin(), in_slice_.axes().end());
  out.insert(out.end(), tail_.axes().begin(), tail_.axes().end());
  return out;
}

std::vector<std::uint64_t> ProjectionShape::sizes() const {
  return projection_axis_sizes(*this);
}

std::vector<std::uint64_t> projection_axis_sizes(const ProjectionShape& s) {
  std::vector<std::uint64_t> out;
  out.reserve(s.ndim());
  for (const StridedShape* list : {&s.partitioning_shape(), &s.in_slice_shape(), &s.tail_shape()})
    for (const auto& a : list->axes()) out.push_back(a.size);
  return out;
}

// Counts the plain sizes; the tail padding is added only in slice_volume() and aligned_volume().
std::uint64_t ProjectionShape::volume() const {
  const std::vector<std::uint64_t> parts{partitioning_.volume(), in_slice_.volume(),
                                         tail_.volume()};
  return npu_utils::product_or_stop(npu_utils::product_or_none<std::uint64_t>(parts));
}

StridedShape ProjectionShape::to_strided_shape() const {
  return StridedShape(axes());
}

BufferShape ProjectionShape::to_buffer_shape() const {
  return BufferShape(tag_sizes(partitioning_), tag_sizes(in_slice_), tag_sizes(tail_), alignment_);
}

// In-slice volume 6, tail volume 20 and alignment 32 give (20 + 31) / 32 * 32 = 32, so 6 x 32 =
// 192. The zero check must precede the division.
std::uint64_t ProjectionShape::slice_volume() const {
  NPU_ENSURE(alignment_ != 0, "assertion failed: tail_shape_alignment != 0");
  const std::uint64_t v = tail_.volume();
  const std::uint64_t aligned_tail =
      npu_utils::checked_add(v, alignment_ - 1) / alignment_ * alignment_;
  return npu_utils::checked_mul(in_slice_.volume(), aligned_tail);
}

std::uint64_t ProjectionShape::aligned_volume() const {
  return to_buffer_shape().aligned_volume();
}

// Strides of the projection are dropped on the way, so the result describes the buffer's own
// layout, not positions in the source array.
StridedLayout ProjectionShape::strided_layout() const {
  return to_buffer_shape().strided_layout();
}

// Later axes move down when one is dropped, so combined positions taken from this shape do not
// carry over to the result.
ProjectionShape ProjectionShape::without_unit_axes() const {
  auto keep = [](const StridedShape& s) {
    std::vector<AxisTagSizeStride> out;
    for (const auto& a : s.axes()) {
      if (a.size > 1) out.push_back(a);
    }
    return StridedShape(std::move(out), s.offset());
  };
  return ProjectionShape(keep(partitioning_), keep(in_slice_), keep(tail_), alignment_);
}

std::vector<AxisTagSize> ProjectionShape::projection_run_list() const {
  std::vector<AxisTagSizeStride> entries = axes();
  // Brings equal tags next to each other with strides rising, because the merge works on runs of
  // neighbours.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    if (a.tag != b.tag) return a.tag < b.tag;
    if (a.stride != b.stride) return a.stride < b.stride;
    return a.size < b.size;
  });
  std::vector<AxisTagSizeStride> merged = merge_equal_tag_runs(entries);
  // A stable sort, so entries of equal stride keep the tag order from the first sort.
  std::stable_sort(merged.begin(), merged.end(),
                   [](const auto& a, const auto& b) { return a.stride > b.stride; });
  std::vector<AxisTagSize> out;
  for (const auto& e : merged) out.push_back(e.to_tag_size());
  return out;
}

void ProjectionShape::tile_axis(std::size_t position, std::uint64_t factor) {
  (void)axis_mut(position).tile(factor);
}

// Size 10 and stride 2 split by 4 give an outer axis of size 3, stride 8 and an inner one of size
// 4, stride 2: 12 positions, more than the original 10.
void ProjectionShape::split_axis_tiled(std::size_t position, std::uint64_t factor) {
  auto [list, i] = locate(position);
  // Called only for its stop and message; `list` is null here and must not be reached below.
  if (list == nullptr) (void)axis_required(position);
  auto [outer, remainder] = list->axes_mut()[i].split(factor);
  (void)remainder;
  list->axes_mut().insert(list->axes_mut().begin() + static_cast<std::ptrdiff_t>(i),
                          std::move(outer));
}

void ProjectionShape::split_window(std::size_t position, std::uint64_t window) {
  auto [list, i] = locate(position);
  if (list == nullptr) (void)axis_required(position);
  AxisTagSizeStride& a = list->axes_mut()[i];
  // Both tags are derived from the original tag before slide() changes the axis.
  auto frame = a.tag.with_f_suffix();
  auto in_window = a.tag.with_w_suffix();
  NPU_ENSURE(frame && in_window, "a window split needs an axis tagged with a label and stride");
  AxisTagSizeStride w = a.slide(window, std::move(*frame), std::move(*in_window));
  // Inserting may move the list's storage, so `a` must not be used after this line.
  list->axes_mut().insert(list->axes_mut().begin() + static_cast<std::ptrdiff_t>(i) + 1,
                          std::move(w));
}

std::string to_string(const ProjectionShape& s) {
  return fmt::format("{}\n{}\n{}\ntail_shape_alignment: {}", s.partitioning_shape().compact_text(),
                     s.in_slice_shape().compact_text(), s.tail_shape().compact_text(),
                     s.tail_shape_alignment());
}

void debug_fmt(npu_utils::Formatter& f, const ProjectionShape& s) {
  // Each list is rendered to text first, and that whole text becomes one cell of the outer row.
  ShapeTable t;
  t.add_row({s.partitioning_shape().entry_table().render(),
             s.in_slice_shape().entry_table().render(), s.tail_shape().entry_table().render()});
  f.write(t.render());
}

}  // namespace npu_ir_common
