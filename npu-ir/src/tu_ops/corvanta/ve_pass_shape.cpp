// The buffer shape after each node of a second-generation vector-engine
// pass: most nodes keep it; split, concatenation and the reductions re-align
// the tail to one of the engine's two access widths and drop, halve or
// merge axes.
#include <algorithm>

#include "npu-config/src/global_config.h"
#include "npu-ir/src/tu_ops/corvanta/ve_pass.h"
#include "npu-ir/src/tu_ops/stage_helpers.h"

namespace npu_ir::tu_ops::corvanta::ve_pass {

namespace {

using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagSize;
using npu_ir_common::BufferShape;
using npu_ir_common::TaggedShape;
using npu_utils::fail;
using npu_utils::Result;

// Product of the tail axis sizes without alignment slots; a tail with no axes counts as 1.
std::uint64_t tail_volume_of(const BufferShape& s) {
  std::uint64_t v = 1;
  for (const auto& a : s.tail_shape()) v *= a.size;
  return v;
}

// A pass node re-aligns its tail whatever that does to the padding: the
// shape's report of a padding change is not an error here.
void realign_tail(BufferShape& s, std::uint64_t alignment) {
  (void)s.update_tail_shape_alignment(alignment);
}

// Rebuilds a shape from edited axis lists while keeping the tail alignment of s, so a caller that
// wants another alignment has to realign s first.
BufferShape with_lists(const BufferShape& s, std::vector<AxisTagSize> partitioning,
                       std::vector<AxisTagSize> in_slice, std::vector<AxisTagSize> tail) {
  return BufferShape(std::move(partitioning), std::move(in_slice), std::move(tail),
                     s.tail_shape_alignment());
}

// Halves the first axis tagged `tag` (in-slice first, then tail); an axis
// halved to 1 is removed.
Result<BufferShape> filter_shape(BufferShape s, const std::optional<AxisTag>& tag) {
  if (!tag) return fail("a reducing filter names no in-slice reduce axis");
  // The halving is done on these local copies; s supplies only the partitioning axes and the
  // alignment at the end.
  TaggedShape in(s.in_slice_shape());
  TaggedShape tail(s.tail_shape());
  AxisTagSize* axis = nullptr;
  for (auto* list : {&in.axes_mut(), &tail.axes_mut()}) {
    const auto it =
        std::ranges::find_if(*list, [&](const AxisTagSize& a) { return a.tag == *tag; });
    if (it != list->end()) {
      axis = &*it;
      break;
    }
  }
  if (axis == nullptr)
    return fail("no in-slice or tail axis is tagged {}", npu_ir_common::to_string(*tag));
  // Tested before the division, since halving an odd size such as 5 would silently lose an
  // element.
  if (axis->size % 2 != 0)
    return fail("WithCount group size matching axis should have even number size");
  axis->size /= 2;
  if (axis->size == 1) {
    // The search above tried the in-slice list first, so if that list holds the tag at all, the
    // halved axis is the one there. Looking it up again picks the list to remove the axis from.
    const bool in_slice =
        std::ranges::any_of(in.axes(), [&](const auto& a) { return a.tag == *tag; });
    TRY((in_slice ? in : tail).remove_axis(*tag));
  }
  return with_lists(s, s.partitioning_shape(), std::move(in.axes_mut()),
                    std::move(tail.axes_mut()));
}

}  // namespace

npu_utils::Result<BufferShape> output_shape(const VePassOp& op, const BufferShape& input,
                                            bool is_split_concat_noop) {
  const auto& config = npu_config::global_config();
  const std::uint64_t w = config.ve_max_access_width;
  const std::uint64_t h = config.ve_half_access_width();
  BufferShape s = input;
  if (const auto* split = std::get_if<VePassOp::Split>(&op)) {
    // With the no-op flag set, split and concatenation return the input shape before any
    // realignment, so its tail alignment survives untouched.
    if (is_split_concat_noop) return s;
    realign_tail(s, w);
    if (split->mode == vector_ops::ConcatMode::Buffering) return s;
    // Measured after the realignment to the full width. A tail of exactly h words passes; only a
    // larger one is refused, as it would not fit the half width set next.
    if (tail_volume_of(s) > h)
      return fail("tail volume should be less than {} to use bypass mode in split layer(shape: {})",
                  h, npu_ir_common::to_string(s));
    realign_tail(s, h);
    return s;
  }
  if (const auto* concat = std::get_if<VePassOp::Concat>(&op)) {
    if (is_split_concat_noop) return s;
    realign_tail(s, h);
    // Buffering needs at least h valid tail words and bypass at most h, so a tail of exactly h is
    // accepted in both modes.
    if (concat->mode == vector_ops::ConcatMode::Buffering) {
      if (tail_volume_of(s) < h)
        return fail(
            "tail volume should be greater or equal to {} to use buffering mode in concat "
            "layer(shape: {})",
            h, npu_ir_common::to_string(s));
      // The tail was just aligned to h, so this widens it to the full width only where h is the
      // smaller of the two.
      if (s.tail_shape_alignment() < w) s.rebalance_tail(w);
      return s;
    }
    if (tail_volume_of(s) > h)
      return fail(
          "tail volume should be less than {} to use bypass mode in concat layer(shape: {})", h,
          npu_ir_common::to_string(s));
    realign_tail(s, 2 * h);
    return s;
  }
  if (const auto* lr = std::get_if<VePassOp::LocalReduce>(&op)) {
    // Snoop is decided first, so such a reduction keeps its shape and never reaches the limit of
    // one op below.
    if (lr->store_mode == vector_ops::StoreMode::Snoop) return s;
    if (lr->ops.size() > 1) return fail("not yet implemented");
    realign_tail(s, h);
    // Takes the axes by value and filters that copy, so the lists inside s stay whole while all
    // three are rebuilt.
    auto keep = [&](std::vector<AxisTagSize> axes) {
      remove_axes_with_tags(axes, lr->reduce_axes);
      return axes;
    };
    return with_lists(s, keep(s.partitioning_shape()), keep(s.in_slice_shape()),
                      keep(s.tail_shape()));
  }
  if (const auto* gr = std::get_if<VePassOp::GlobalReduce>(&op)) {
    if (!gr->broadcast) return fail("not yet implemented");
    realign_tail(s, w);
    TaggedShape part(s.partitioning_shape());
    const std::size_t k = TRY(part.split_by_alignment(gr->reduction_ratio));
    // Axes from index k to the end collapse into one axis without a tag, while those before k keep
    // their tags and sizes.
    part.merge_axis_range(k, part.ndim(), AxisTag::none());
    return with_lists(s, std::move(part.axes_mut()), s.in_slice_shape(), s.tail_shape());
  }
  // Only a reducing filter changes the shape. A filter that does not reduce falls through to the
  // unchanged copy, like any op not named above.
  if (const auto* filter = std::get_if<VePassOp::Filter>(&op); filter != nullptr && filter->reduce)
    return filter_shape(std::move(s), filter->in_slice_reduce_axis_tag);
  return s;
}

}  // namespace npu_ir::tu_ops::corvanta::ve_pass
