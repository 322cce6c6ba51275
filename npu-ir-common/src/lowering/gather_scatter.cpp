// Gathering a projection-shaped tensor's elements into a dense buffer by a
// list of tagged axes, scattering them back, and re-lowering between
// projections or buffer shapes through the two. Every offset is checked
// against its buffer before anything is written.
#include <algorithm>

#include "npu-ir-common/src/axis/tag_lists.h"
#include "npu-ir-common/src/lowering/lowering_support.h"
#include "npu-ir-common/src/lowering/projection_offset_map.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/src/tensor/element_width.h"
#include "npu-utils/src/multi_product.h"

namespace npu_ir_common {

namespace {

// Calls f(c, offset) for the c-th index tuple over the sizes, row-major.
template <typename F>
void for_each_offset(const ProjectionOffsetMap& map, F&& f) {
  // The last axis runs fastest. For sizes 2 and 3, c = 4 belongs to the tuple (1, 1). Gather and
  // scatter both rely on this numbering to match dense positions with offsets.
  npu_utils::MultiProduct tuples = npu_utils::MultiProduct::from_sizes(map.sizes);
  std::uint64_t c = 0;
  while (const std::optional<std::vector<std::size_t>> index = tuples.next()) {
    f(c++, map.offset(*index));
  }
}

// Every offset inside a buffer of `count` elements, else the error naming
// the first that is not.
npu_utils::Result<void> check_offsets(const ProjectionOffsetMap& map, std::uint64_t count) {
  std::optional<std::int64_t> bad;
  for_each_offset(map, [&](std::uint64_t, std::int64_t o) {
    // The sign is tested first, so the cast never sees a negative offset. Only the first bad
    // offset is kept, though the walk still goes through all tuples. A buffer of 0 elements
    // rejects any offset.
    if (!bad && (o < 0 || static_cast<std::uint64_t>(o) >= count)) bad = o;
  });
  if (bad) {
    return npu_utils::fail("offset {} lies outside a buffer of {} elements", *bad, count);
  }
  return {};
}

}  // namespace

// The pointer refers into `shape` itself, so it's valid only while that shape lives and keeps its
// value.
npu_utils::Result<const ProjectionShape*> projection_of(const TensorShape& shape) {
  const auto* p = std::get_if<ProjectionShape>(&shape.inner());
  if (p == nullptr) {
    return npu_utils::fail("tensor shape({}) should be a projection.", to_string(shape));
  }
  return p;
}

std::int64_t ProjectionOffsetMap::offset(std::span<const std::uint64_t> index) const {
  return index_layout_offset(rules, index);
}

// Derives the rules that turn an index tuple into an element offset. Rules and sizes come from the
// same axis list, so a tuple must follow the order of `axes`. Offsets count elements, not bytes,
// and aren't checked here.
npu_utils::Result<ProjectionOffsetMap> Tensor::projection_offset_map(
    std::span<const AxisTagSize> axes) const {
  const ProjectionShape* p = TRY(projection_of(shape_));
  const BufferShape bs = p->to_buffer_shape();
  if (bs.tail_shape_alignment() == 0) {
    return npu_utils::fail("projection({}) has a tail alignment of 0", to_string(*p));
  }
  ProjectionOffsetMap map;
  map.rules = TRY(bs.index_layouts(axes));
  for (const AxisTagSize& entry : axes) map.sizes.push_back(entry.size);
  return map;
}

// Copies element by element: tuple c of the axis list reads from its offset in this buffer and
// writes to position c of the result. With 2-byte elements, c = 3 and offset 10, bytes 20 and 21
// go to bytes 6 and 7.
npu_utils::Result<Buffer> Tensor::gather_axes(std::span<const AxisTagSize> axes) const {
  const std::size_t w = TRY(element_width(element_type_));
  const ProjectionOffsetMap map = TRY(projection_offset_map(axes));
  std::uint64_t count = 1;
  // Checked products keep the allocation from being sized by a wrapped count, which the copy loop
  // would then overrun.
  for (std::uint64_t s : map.sizes) count = TRY(lowering::mul(count, s));
  TRY(check_offsets(map, buffer_.len() / w));
  // The buffer needs no clearing, since the loop fills positions 0 to count - 1 without a gap.
  Buffer out = TRY(Buffer::alloc_for_overwrite(TRY(lowering::mul(count, w))));
  std::byte* dst = out.as_mut_slice().data();
  const std::byte* src = buffer_.data();
  for_each_offset(map, [&](std::uint64_t c, std::int64_t o) {
    std::memcpy(dst + c * w, src + static_cast<std::uint64_t>(o) * w, w);
  });
  return out;
}

// The inverse of gather_axes for the same axis list. If two tuples share an offset, the later one
// wins. Source elements beyond the count are ignored.
npu_utils::Result<void> Tensor::scatter_axes(std::span<const AxisTagSize> axes,
                                             const Buffer& source) {
  const std::size_t w = TRY(element_width(element_type_));
  const ProjectionOffsetMap map = TRY(projection_offset_map(axes));
  std::uint64_t count = 1;
  for (std::uint64_t s : map.sizes) count = TRY(lowering::mul(count, s));
  if (source.len() / w < count) {
    return npu_utils::fail("a source of {} elements cannot fill {} positions", source.len() / w,
                           count);
  }
  Buffer target = buffer_;
  // A tensor without a buffer gets one sized for its whole shape, not just for the count, because
  // offsets can skip alignment slots. Slots that no tuple reaches keep what the buffer held
  // before, so alloc_for_overwrite wouldn't do here.
  if (target.is_empty()) {
    const auto bytes = shape_.checked_size_in_bytes(element_type_);
    if (!bytes) return npu_utils::fail("the size of {} overflows 64 bits", to_string(shape_));
    target = TRY(Buffer::alloc(*bytes));
  }
  TRY(check_offsets(map, target.len() / w));
  std::byte* dst = target.as_mut_slice().data();
  const std::byte* src = source.data();
  for_each_offset(map, [&](std::uint64_t c, std::int64_t o) {
    std::memcpy(dst + static_cast<std::uint64_t>(o) * w, src + c * w, w);
  });
  buffer_ = std::move(target);
  return {};
}

// Converts through a dense buffer: gather by the old shape, then scatter by the new one. Unit axes
// are removed first on both sides. The tensor ends with the shape `to`, which for a buffer target
// is its label projection, and is assigned only once everything has succeeded.
npu_utils::Result<void> relower_projection(Tensor& tensor, const TensorShape& target) {
  Tensor x = tensor;
  ProjectionShape to;
  if (const auto* from = std::get_if<BufferShape>(&x.shape().inner())) {
    const auto* bt = std::get_if<BufferShape>(&target.inner());
    if (bt == nullptr) return npu_utils::fail(kNotImplemented);
    x.set_shape(TensorShape(TRY(from->without_unit_axes().to_label_projection())));
    to = TRY(bt->without_unit_axes().to_label_projection());
  } else {
    const ProjectionShape* pt = TRY(projection_of(target));
    // Checked for its error alone; the std::get below would throw on another kind of shape.
    TRY(projection_of(x.shape()));
    to = pt->without_unit_axes();
  }
  const ProjectionShape from = std::get<ProjectionShape>(x.shape().inner()).without_unit_axes();
  const std::vector<AxisTagSize> a = from.projection_run_list();
  const std::vector<AxisTagSize> b = to.projection_run_list();
  std::vector<AxisTagSize> sa = a;
  std::vector<AxisTagSize> sb = b;
  std::ranges::sort(sa, [](const auto& l, const auto& r) { return l.tag < r.tag; });
  std::ranges::sort(sb, [](const auto& l, const auto& r) { return l.tag < r.tag; });
  // One list serves both the gather and the scatter. That is what makes dense position c mean the
  // same element on both sides, whatever order each projection stores its axes in.
  const std::vector<AxisTagSize> common = TRY(merge_sizes_by_tag(sa, sb));
  // Has to come before set_shape, as the offsets are computed from the tensor's current shape and
  // read its current buffer.
  const Buffer gathered = TRY(x.gather_axes(common));
  const TensorShape shape(to);
  const auto bytes = shape.checked_size_in_bytes(x.element_type());
  if (!bytes) return npu_utils::fail("the size of {} overflows 64 bits", to_string(shape));
  x.set_shape(shape);
  // The old buffer was laid out for the old shape. A new one of the target's size must be in place
  // before the scatter, which would otherwise reuse the old one.
  x.buffer_mut() = TRY(Buffer::alloc(*bytes));
  TRY(x.scatter_axes(common, gathered));
  tensor = std::move(x);
  return {};
}

}  // namespace npu_ir_common
