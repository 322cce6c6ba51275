// The re-layout engine and the shape conversions built on it: tiling a
// buffer-shaped tensor, sliding, tiling and splitting projection axes,
// loading a projected buffer, and re-lowering an activation into another
// lowered layout. Every move of elements goes through the width kernels.
#include <algorithm>
#include <cstring>
#include <limits>

#include "npu-ir-common/src/lowering/lowering_support.h"
#include "npu-ir-common/src/lowering/projection_offset_map.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/src/tensor/edit_support.h"
#include "npu-ir-common/src/tensor/tensor_layout.h"
#include "npu-utils/src/ndarray/copy_kernels.h"

namespace npu_ir_common {

namespace nd = npu_utils::nd;

namespace {

// Positions of a split axis (outer at `position`, inner after it) whose
// index outer x inner_size + inner reaches `valid` are padding: not read.
struct SplitLimit {
  // Index of the outer axis in the split source layout; the inner axis is expected at position +
  // 1.
  std::size_t position = 0;
  std::uint64_t inner = 1;
  // Length of the axis before it was rounded up. An axis of 10 split by 4 becomes 3 x 4 with valid
  // 10, so outer 2 with inner 2 or 3 (indices 10 and 11) is skipped.
  std::uint64_t valid = 0;
};

// Copies element k of the old layout (row-major over its axes) to element k
// of the destination view, for `width`-byte elements.
npu_utils::Result<void> move_elements(std::size_t width, std::byte* dst_base, const nd::Layout& dst,
                                      const std::byte* src_base, std::size_t src_count,
                                      const StridedLayout& old,
                                      const std::optional<SplitLimit>& limit) {
  // Elements are paired purely by row-major rank, so only the two counts are compared. Axes that
  // disagree in order but not in count go unnoticed here, which is why callers edit the old layout
  // and the new shape in step.
  const nd::Layout src = old.to_array_shape();
  if (src.len() != dst.len()) {
    return npu_utils::fail("the old layout holds {} elements, the new shape {}", src.len(),
                           dst.len());
  }
  // The bulk kernels skip nothing, so they are used only when there is no split limit and the old
  // layout stays inside the source data.
  if (!limit && layout_fits(old, src_count)) {
    if (std::ranges::equal(src.shape(), dst.shape())) {
      nd::copy_elements(width, dst_base, dst, src_base, src);
      return {};
    }
    // Equal counts, different axes: walk both in row-major order through
    // a dense copy of the source.
    std::vector<std::byte> staged(src.len() * width);
    // For example, element 5 of a 2 x 6 source sits at (0, 5) and has to land at (1, 1) of a 3 x 4
    // destination. The dense copy gives both layouts the same rank order.
    const nd::Layout dense_src = nd::Layout::row_major(src.shape());
    nd::copy_elements(width, staged.data(), dense_src, src_base, src);
    nd::copy_elements(width, dst_base, dst, staged.data(), nd::Layout::row_major(dst.shape()));
    return {};
  }
  // Offsets outside the old data, or padding of a split: element by element,
  // each offset checked, everything else left as allocated (zero).
  nd::Shape si(src.ndim(), 0);
  nd::Shape di(dst.ndim(), 0);
  std::ptrdiff_t so = src.offset();
  std::ptrdiff_t d = dst.offset();
  for (std::size_t k = 0; k < src.len(); ++k) {
    // The sign is tested before the cast, because a negative offset would turn into a huge
    // unsigned one. src_count is in elements, not bytes.
    bool take = so >= 0 && static_cast<std::size_t>(so) < src_count;
    if (limit && take) {
      take = si[limit->position] * limit->inner + si[limit->position + 1] < limit->valid;
    }
    if (take) {
      // The destination offset is not tested here; relayout has already checked that the whole
      // destination layout fits its buffer.
      std::memcpy(dst_base + d * static_cast<std::ptrdiff_t>(width),
                  src_base + so * static_cast<std::ptrdiff_t>(width), width);
    }
    // Both indices advance even when the element was skipped, otherwise every later element would
    // land at the wrong rank.
    nd::step_index(si.span(), so, src.shape(), src.strides());
    nd::step_index(di.span(), d, dst.shape(), dst.strides());
  }
  return {};
}

// Expects t to carry the new shape already, while old_layout says where the same elements lie in
// old_buffer. The result is built in a copy and assigned after validation, so a failure leaves t
// as it was.
npu_utils::Result<void> relayout(Tensor& t, const StridedShape& old_layout,
                                 const Buffer& old_buffer, const std::optional<SplitLimit>& limit) {
  if (t.element_type().kind() == ElementKind::Int4) {
    // Views and the width table count one byte per element.
    return std::unexpected(type_reference_error(HostType<i4>::name, t.element_type()));
  }
  return visit_moved_type(
      t.element_type(), [&]<typename T>(std::type_identity<T>) -> npu_utils::Result<void> {
        const auto bytes = t.shape().checked_size_in_bytes(t.element_type());
        if (!bytes)
          return npu_utils::fail("the size of {} overflows 64 bits", to_string(t.shape()));
        Tensor next = t;
        // The plain allocation matters: move_elements leaves skipped positions untouched and
        // counts on them being zero, so storage meant for overwriting would expose stale bytes
        // there.
        next.buffer_mut() = TRY(Buffer::alloc(*bytes));
        const StridedLayout dst = TRY(valid_layout(next.shape()));
        const nd::Layout dst_layout = dst.to_array_shape();
        // This has to come before move_elements, which writes through a raw pointer and
        // range-checks source offsets only.
        TRY(dst_layout.check_fits(*bytes / sizeof(T)));
        std::byte* dst_base = next.buffer_mut().as_mut_slice().data();
        TRY(move_elements(sizeof(T), dst_base, dst_layout, old_buffer.data(),
                          old_buffer.len() / sizeof(T), old_layout.strided_layout(), limit));
        TRY(next.validate());
        t = std::move(next);
        return {};
      });
}

// The layout in which a buffer-shaped (or projected, or lowered) tensor's
// data lie now, one strided list over all its axes.
npu_utils::Result<std::pair<BufferShape, StridedShape>> packed_layout(const TensorShape& shape) {
  const std::optional<BufferShape> bs = shape.to_buffer_shape();
  if (!bs) return npu_utils::fail("can't convert to buffer shape");
  if (bs->tail_shape_alignment() == 0) {
    return npu_utils::fail("buffer shape({}) has a tail alignment of 0", to_string(*bs));
  }
  // Both forms are returned because callers rebuild the shape from the first and edit the strides
  // of the second. insert_tiled_axis relies on the strided axes running in the order partitioning,
  // in-slice, tail.
  return std::pair{*bs, bs->into_buffer_projection().to_strided_shape()};
}

npu_utils::Result<std::size_t> tag_position(const StridedShape& layout, const AxisTag& tag) {
  const auto p = layout.position_of_tag(tag);
  if (!p) return npu_utils::fail("tag({}) not found", to_string(tag));
  return *p;
}

}  // namespace

npu_utils::Result<void> Tensor::relayout_from(const StridedShape& old_layout,
                                              const Buffer& old_buffer) {
  return relayout(*this, old_layout, old_buffer, std::nullopt);
}

// Repeats the data along a new axis. Without an anchor the axis goes last, so a, b tiled by 3
// reads a a a b b b; with an anchor it goes directly before that axis, so tiling before the axis
// holding a, b reads a b a b a b.
npu_utils::Result<void> Tensor::insert_tiled_axis(const std::optional<AxisTag>& anchor, AxisTag tag,
                                                  std::uint64_t amount) {
  auto [shape, old] = TRY(packed_layout(shape_));
  std::vector<AxisTagSize> partitioning = shape.partitioning_shape();
  std::vector<AxisTagSize> in_slice = shape.in_slice_shape();
  std::vector<AxisTagSize> tail = shape.tail_shape();
  // With a stride of 0, every index along the new axis reads the same source element.
  const AxisTagSizeStride repeated{tag, amount, 0};
  if (!anchor) {
    old.axes_mut().push_back(repeated);
    tail.push_back({tag, amount});
  } else {
    const std::size_t p = TRY(tag_position(old, *anchor));
    const std::size_t np = partitioning.size();
    const std::size_t ns = in_slice.size();
    if (p < np) return npu_utils::fail("unable to tile partitioning shape");
    old.axes_mut().insert(old.axes_mut().begin() + static_cast<std::ptrdiff_t>(p), repeated);
    // With one partitioning and two in-slice axes, p = 2 inserts at in-slice index 1, while p = 3
    // is the first tail axis and inserts at tail index 0. The list that owns the anchor receives
    // the new axis, matching the insertion into the strided list above.
    if (p < np + ns) {
      in_slice.insert(in_slice.begin() + static_cast<std::ptrdiff_t>(p - np), {tag, amount});
    } else {
      tail.insert(tail.begin() + static_cast<std::ptrdiff_t>(p - np - ns), {tag, amount});
    }
  }
  Tensor next = *this;
  next.shape_ = TensorShape(BufferShape(std::move(partitioning), std::move(in_slice),
                                        std::move(tail), shape.tail_shape_alignment()));
  // The source is this tensor's own buffer, which the old strides describe; next only supplies the
  // new shape.
  TRY(next.relayout_from(old, buffer_));
  *this = std::move(next);
  return {};
}

npu_utils::Result<void> Tensor::slide_projection_axis(const AxisTag& tag, std::uint64_t window) {
  ProjectionShape p = *TRY(projection_of(shape_));
  auto [shape, old] = TRY(packed_layout(shape_));
  // The position is looked up in the strided layout but also indexes the projection's axes below,
  // so both must list their axes in the same order.
  const std::size_t at = TRY(tag_position(old, tag));
  const std::uint64_t size = old.axes()[at].size;
  if (window == 0 || window > size) {
    return npu_utils::fail("window {} does not fit an axis of {}", window, size);
  }
  if (tag.kind() != AxisTag::Kind::LabelStride) {
    return npu_utils::fail("tag({}) cannot slide: it carries no stride", to_string(tag));
  }
  // The layout and the projection receive the same edit with the same arguments, because their
  // row-major orders must agree element for element.
  old.slide_axis(at, window);
  p.split_window(at, window);
  Tensor next = *this;
  next.shape_ = TensorShape(std::move(p));
  TRY(next.relayout_from(old, buffer_));
  *this = std::move(next);
  return {};
}

npu_utils::Result<void> Tensor::tile_projection_axis(const AxisTag& tag, std::uint64_t step) {
  ProjectionShape p = *TRY(projection_of(shape_));
  auto [shape, old] = TRY(packed_layout(shape_));
  const std::size_t at = TRY(tag_position(old, tag));
  if (step == 0 || step > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return npu_utils::fail("tile step {} is out of range", step);
  }
  // This can fail after the checks above, but only local copies have been edited by then, so the
  // tensor is unchanged.
  TRY(old.step_axis(AxisSelector::index(at), step));
  p.tile_axis(at, step);
  Tensor next = *this;
  next.shape_ = TensorShape(std::move(p));
  TRY(next.relayout_from(old, buffer_));
  *this = std::move(next);
  return {};
}

npu_utils::Result<void> Tensor::split_projection_axis(const AxisTag& tag, std::uint64_t inner) {
  ProjectionShape p = *TRY(projection_of(shape_));
  auto [shape, old] = TRY(packed_layout(shape_));
  const std::size_t at = TRY(tag_position(old, tag));
  if (inner == 0 || inner > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return npu_utils::fail("split size {} is out of range", inner);
  }
  // Read before the rounding below changes it: the padding limit needs the true length.
  const std::uint64_t size = old.axes()[at].size;
  if (size == 0) return npu_utils::fail("tag({}) names an empty axis", to_string(tag));
  // The old axis, rounded up to a whole number of inner sizes, splits
  // exactly unless the outer stride leaves 64 bits.
  TRY(old.align_axis_size(AxisSelector::index(at), inner));
  // Copied before the split, so that the message can show the axis as it was.
  const AxisTagSizeStride aligned = old.axes()[at];
  if (!old.split_axis(at, inner)) {
    return npu_utils::fail("{} cannot be split by {}", compact_form(aligned), inner);
  }
  p.split_axis_tiled(at, inner);
  Tensor next = *this;
  next.shape_ = TensorShape(std::move(p));
  // The rounded-up part of the split holds no element of the old axis.
  std::optional<SplitLimit> limit;
  // A length of 12 split by 4 needs no limit and can still take the bulk copy; a length of 10 is
  // rounded to 12 and needs one.
  if (size % inner != 0) limit = SplitLimit{at, inner, size};
  // Calls relayout directly, since relayout_from passes no split limit.
  TRY(relayout(next, old, buffer_, limit));
  *this = std::move(next);
  return {};
}

// Keeps the tensor's shape and replaces its data: the projection's own axes say where each element
// is read in source. Elements whose offset falls outside source become zero.
npu_utils::Result<void> Tensor::load_projected_buffer(const Buffer& source) {
  const ProjectionShape* p = TRY(projection_of(shape_));
  const StridedShape layout(p->axes(), 0);
  return relayout_from(layout, source);
}

// Only the bytes of source are used. Its shape and element type are not consulted, and this
// tensor's element type sets the width.
npu_utils::Result<void> Tensor::fill_by_projection(const Tensor& source) {
  return load_projected_buffer(source.buffer());
}

npu_utils::Result<void> Tensor::relower_activation(const TensorShape& target) {
  const auto* to = std::get_if<LoweredActivationShape>(&target.inner());
  if (to != nullptr) {
    const auto* from = std::get_if<LoweredActivationShape>(&shape_.inner());
    if (from == nullptr) {
      return npu_utils::fail("tensor({}) should be a lowered activation", to_string(shape_));
    }
    const LabeledShape a = from->to_grouped_labeled_shape();
    const LabeledShape b = to->to_grouped_labeled_shape();
    // The intermediate shape takes the smaller size on each axis, so neither conversion is asked
    // for elements its lowered side lacks: heights of 10 and 8 meet at 8.
    AxisSizeMap merged = TRY(AxisSizeMap::min(a.axis_size_map, b.axis_size_map));
    const TensorShape middle(LabeledShape::from_axis_size_map(std::move(merged)));
    // Both conversions run on a copy, so a failure in the second does not leave the tensor
    // unlowered.
    Tensor x = *this;
    TRY(x.unlower_activation(middle));
    TRY(x.lower_activation(*to));
    *this = std::move(x);
    return {};
  }
  // Both sides must be of the same kind; a projection to a buffer shape, or the reverse, ends in
  // the not-implemented error.
  if ((shape_.kind() == ShapeKind::Projection && target.kind() == ShapeKind::Projection) ||
      (shape_.kind() == ShapeKind::Buffer && target.kind() == ShapeKind::Buffer)) {
    return relower_projection(*this, target);
  }
  return npu_utils::fail(kNotImplemented);
}

}  // namespace npu_ir_common
