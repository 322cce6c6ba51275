// The first generation's commit unit: every slice of the result copied into
// the command's output, its in-slice axes reordered, merged in pairs and
// padded, the tail realigned; bytes move unchanged.
#include <string>
#include <utility>
#include <vector>

#include "npu-config/src/global_config.h"
#include "npu-ir/src/tu_ops/strided_walk.h"
#include "npu-ir/src/tu_ops/tamrel/stages.h"

namespace npu_ir::tu_ops::tamrel {

namespace {

using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagSize;
using npu_ir_common::StridedShape;
using npu_utils::Result;

// Checks that `id` and everything it reaches have entries in both maps,
// that leaves name in-slice axes, and that no merged id reaches itself
// (a walk deeper than the map has entries).
Result<void> check_id(const CommitUnit& c, std::uint64_t id, std::size_t depth) {
  // This bound comes first because the lines below index both maps with `id` without a check of
  // their own.
  if (id >= c.padding_info_map.size() || id >= c.axis_info_map.size()) {
    return npu_utils::fail("commit unit: axis id {} has no padding or axis entry", id);
  }
  // A walk that repeats no id is at most as deep as the map has entries, so going deeper proves a
  // cycle; without this stop the recursion would not end.
  if (depth > c.axis_info_map.size()) {
    return npu_utils::fail("commit unit: merged axis id {} reaches itself", id);
  }
  if (const auto* merged = std::get_if<AxisInfo::Merged>(&c.axis_info_map[id])) {
    TRY(check_id(c, merged->outer, depth + 1));
    return check_id(c, merged->inner, depth + 1);
  }
  // A leaf id is itself the position of an in-slice axis, while a merged id need not name one, so
  // only leaves are held to this bound.
  if (id >= c.input_shape.in_slice_shape().size()) {
    return npu_utils::fail("commit unit: leaf axis id {} of {} in-slice axes", id,
                           c.input_shape.in_slice_shape().size());
  }
  return {};
}

Result<void> check_ids(const CommitUnit& c) {
  for (const auto id : c.axis_order) TRY(check_id(c, id, 0));
  return {};
}

// The lowest and highest element offset a layout reaches (none when empty).
std::optional<std::pair<std::int64_t, std::int64_t>> reach(const StridedShape& layout) {
  std::int64_t low = layout.offset();
  std::int64_t high = layout.offset();
  for (const auto& a : layout.axes()) {
    if (a.size == 0) return std::nullopt;
    // A negative stride lowers `low` and a positive one raises `high`: with offset 2 and one axis
    // of size 3 and stride -1 the span is -2, giving the pair 0 and 2.
    const std::int64_t span = static_cast<std::int64_t>(a.size - 1) * a.stride;
    (span < 0 ? low : high) += span;
  }
  return std::pair{low, high};
}

Result<void> check_reach(const StridedShape& layout, std::uint64_t part_elements,
                         const char* side) {
  const auto r = reach(layout);
  // A layout with an empty axis touches no element, so it fits any slice.
  if (!r) return {};
  if (r->first < 0) return npu_utils::fail("out of range integral type conversion attempted");
  if (static_cast<std::uint64_t>(r->second) >= part_elements) {
    return npu_utils::fail("commit unit: {} offset {} beyond a slice of {} elements", side,
                           r->second, part_elements);
  }
  return {};
}

}  // namespace

// The size includes the padding at each level of merging. An outer axis of 3 and an inner one of
// 4, both unpadded, under a merged id with left 1 and right 2 give 1 + 2 + 12 = 15. The id must
// have passed `check_id`, since the maps are indexed unchecked.
std::uint64_t commit_axis_size(const CommitUnit& c, std::uint64_t id) {
  const PaddingInfo& p = c.padding_info_map[id];
  std::uint64_t data = 0;
  if (const auto* merged = std::get_if<AxisInfo::Merged>(&c.axis_info_map[id])) {
    data = commit_axis_size(c, merged->outer) * commit_axis_size(c, merged->inner);
  } else {
    data = c.input_shape.in_slice_shape()[id].size;
  }
  return p.left + p.right + data;
}

// `stride` is both input and output: it enters as the step of this axis in elements and leaves as
// the step of the next axis outward, which is the entering step times the padded size.
void commit_axis_strides(const CommitUnit& c, std::uint64_t id, std::int64_t& stride,
                         StridedShape& layout) {
  const PaddingInfo& p = c.padding_info_map[id];
  const std::int64_t s0 = stride;
  const auto left = static_cast<std::int64_t>(p.left);
  const auto right = static_cast<std::int64_t>(p.right);
  // Left padding moves the whole layout's start, not the axis itself: a left padding of 1 at step
  // 8 adds 8 to the base offset.
  if (left != 0) layout.add_base_offset(left * s0);
  if (const auto* merged = std::get_if<AxisInfo::Merged>(&c.axis_info_map[id])) {
    // The inner axis first: it gets the smaller stride.
    commit_axis_strides(c, merged->inner, stride, layout);
    commit_axis_strides(c, merged->outer, stride, layout);
    // The two calls have already multiplied the step by both sizes, so only this id's own padding
    // is missing. From a step of 8, an inner 4 and an outer 3 give 96; padding of 1 in total makes
    // it 104, which is 8 times the size 13.
    stride = (left + right) * s0 + stride;
    return;
  }
  auto& axis = layout.axes_mut()[id];
  axis.stride = s0;
  stride = (left + static_cast<std::int64_t>(axis.size) + right) * s0;
}

// Each entry of `axis_order` becomes one output in-slice axis, labelled by its position in that
// list. Partitioning and tail axes come from the input, and only the tail alignment is the unit's
// own.
Result<BufferShape> commit_output_shape(const CommitUnit& c) {
  TRY(check_ids(c));
  std::vector<AxisTagSize> in_slice;
  for (std::size_t i = 0; i < c.axis_order.size(); ++i) {
    in_slice.push_back(AxisTagSize{AxisTag::label_stride(npu_ir_common::label_from_number(i), 1),
                                   commit_axis_size(c, c.axis_order[i])});
  }
  BufferShape out(c.input_shape.partitioning_shape(), std::move(in_slice),
                  c.input_shape.tail_shape(), c.output_tail_shape_alignment);
  if (auto checked = out.check_partitioning_volume(); !checked) {
    return std::unexpected(
        npu_utils::Error(npu_ir_common::to_string(out), std::move(checked.error())));
  }
  return out;
}

// The result has the input's axes in the input's order, with new strides for the in-slice axes
// named by `axis_order`. Walking it beside the input's own layout therefore pairs each source
// element with its destination.
Result<StridedShape> commit_output_layout(const CommitUnit& c) {
  if (c.input_shape.tail_shape_alignment() == 0) {
    return npu_utils::fail("commit unit: the input's tail alignment is 0");
  }
  StridedShape layout = c.input_shape.slice_strided_shape();
  const BufferShape out = TRY(commit_output_shape(c));
  // The innermost in-slice axis steps over one whole tail with its alignment padding, which is how
  // the tail is realigned. The loop then goes from the last entry, the innermost, outward.
  std::int64_t stride = static_cast<std::int64_t>(out.aligned_tail_volume());
  for (std::size_t i = c.axis_order.size(); i-- > 0;)
    c.assign_stride(c.axis_order[i], stride, layout);
  return layout;
}

Result<std::uint64_t> CommitUnit::axis_size(std::uint64_t id) const {
  // `commit_axis_size` trusts its id, so the check has to run before it.
  TRY(check_id(*this, id, 0));
  return commit_axis_size(*this, id);
}

Result<BufferShape> CommitUnit::output_buffer_shape() const {
  return commit_output_shape(*this);
}

Result<StridedShape> CommitUnit::output_layout() const {
  return commit_output_layout(*this);
}

// No check happens here: `id` must already have passed `check_id`, as it has when
// `commit_output_layout` makes the call.
void CommitUnit::assign_stride(std::uint64_t id, std::int64_t& stride, StridedShape& layout) const {
  commit_axis_strides(*this, id, stride, layout);
}

Result<void> CommitUnit::execute(const npu_ir_common::Buffer& input,
                                 npu_ir_common::Buffer& output) const {
  return guard_stops([&]() -> Result<void> {
    // Called for its errors alone; the shape is dropped.
    TRY(output_buffer_shape());
    const std::size_t e = element_type.size();
    const std::uint64_t n = npu_config::global_config().num_slices;
    // The zero tests on `n` come before the remainders, which would otherwise divide by zero, and
    // the one on `e` protects the divisions by `e` further down.
    if (n == 0 || e == 0 || input.len() % n != 0 || output.len() % n != 0 || input.len() == 0 ||
        output.len() == 0) {
      return npu_utils::fail(
          "commit unit: {} input and {} output bytes do not split into {} slices", input.len(),
          output.len(), n);
    }
    const std::uint64_t in_part = input.len() / n;
    const std::uint64_t out_part = output.len() / n;
    if (input_shape.tail_shape_alignment() == 0) {
      return npu_utils::fail("commit unit: the input's tail alignment is 0");
    }
    const StridedShape source = input_shape.slice_strided_shape();
    const StridedShape destination = TRY(output_layout());
    // Every offset is checked before the first byte is written.
    TRY(check_reach(source, in_part / e, "source"));
    TRY(check_reach(destination, out_part / e, "destination"));
    const auto src = nd_layout(source);
    const auto dst = nd_layout(destination);
    const auto from = input.as_slice();
    auto to = output.as_mut_slice();
    // Both layouts are relative to the start of a slice, so the same pair serves each slice and
    // only the subspans move, by `in_part` and `out_part` bytes.
    for (std::uint64_t k = 0; k < n; ++k) {
      TRY(copy_walk(WalkCopy{e, OutsideSource::kFail}, to.subspan(k * out_part, out_part), dst,
                    from.subspan(k * in_part, in_part), src));
    }
    return {};
  });
}

}  // namespace npu_ir::tu_ops::tamrel
