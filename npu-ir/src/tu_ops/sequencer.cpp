// The address sequencer's split of its projection into outer and tail axes,
// the target layout of the walked data, the byte layout the fetch reads, and
// the debug form that prints the target layout.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "npu-config/src/architecture_kind.h"
#include "npu-config/src/config.h"
#include "npu-config/src/global_config.h"
#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/tu_ops/shared_records.h"
#include "npu-ir/src/tu_ops/stage_helpers.h"
#include "npu-utils/src/invariant.h"

namespace npu_ir::tu_ops {

namespace {

using npu_ir_common::AxisTagSize;
using npu_ir_common::AxisTagSizeStride;

// Splits a strided projection into outer axes and tail axes and derives layouts from that split.
// split_axes is the common first step: target_shape packs the two groups into a buffer layout,
// fetch_layout turns them into a byte-addressed strided layout, and target_axis_size_stride finds
// the step of one axis in the packed layout. The chip's architecture kind chooses between two
// splitting rules, so these methods must pass the same choice to agree with each other. split_axes
// also refuses a zero alignment, and the later remainders by target_tail_shape_alignment rely on
// that.
bool is_multiple(std::int64_t stride, std::uint64_t alignment) {
  // Negating in unsigned arithmetic gives the right magnitude even for the smallest 64-bit value,
  // whose signed negation would overflow. A stride of 0 counts as a multiple of every alignment.
  const std::uint64_t magnitude = stride < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(stride)
                                             : static_cast<std::uint64_t>(stride);
  return magnitude % alignment == 0;
}

// outer == inner * size, without overflow.
bool is_product(std::int64_t outer, std::int64_t inner, std::uint64_t size) {
  // Any product with size 0 is 0; returning here also keeps 0 from becoming the divisor below.
  if (size == 0) return outer == 0;
  if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return outer == 0 && inner == 0;
  }
  const auto s = static_cast<std::int64_t>(size);
  // Dividing outer replaces the multiplication that could overflow: outer 12, inner 4, size 3
  // passes because 12 % 3 = 0 and 12 / 3 = 4. As s is positive, the division itself cannot
  // overflow.
  return outer % s == 0 && outer / s == inner;
}

// Strides are dropped because the target layout is packed: position and size alone place an axis
// there.
std::vector<AxisTagSize> tags_and_sizes(const std::vector<AxisTagSizeStride>& axes) {
  std::vector<AxisTagSize> out;
  out.reserve(axes.size());
  for (const auto& a : axes) out.push_back(a.to_tag_size());
  return out;
}

}  // namespace

// The first rule looks at each axis alone: with alignment 8, strides 64, 8, 4, 1 split into outer
// 64, 8 and tail 4, 1. The second grows the tail outward from the innermost axis and stops at the
// first axis that does not fit.
npu_utils::Result<std::pair<std::vector<AxisTagSizeStride>, std::vector<AxisTagSizeStride>>>
Sequencer::split_axes(bool first_generation) const {
  const std::uint64_t a = target_tail_shape_alignment;
  if (a == 0) return npu_utils::fail("sequencer target tail shape alignment is 0");
  const auto& axes = projection.axes();
  std::vector<AxisTagSizeStride> outer;
  std::vector<AxisTagSizeStride> tail;
  if (first_generation || !contiguous_tail) {
    // Alignment partition: aligned strides index whole rows.
    for (const auto& axis : axes) (is_multiple(axis.stride, a) ? outer : tail).push_back(axis);
    return std::pair{std::move(outer), std::move(tail)};
  }
  // Contiguity walk: the longest run of contiguous innermost axes from a
  // unit-stride axis, up to the first aligned outer stride.
  if (axes.empty()) return std::pair{std::move(outer), std::move(tail)};
  std::size_t k = axes.size() - 1;
  // Without a unit-stride innermost axis there is no contiguous run, so all axes are outer and the
  // tail is empty.
  if (axes[k].stride != 1) return std::pair{axes, std::move(tail)};
  // With alignment 32 and axes of (size, stride) (4, 64), (4, 16), (16, 1), the walk takes stride
  // 16 = 1 * 16, then stops at 64: it is contiguous (16 * 4) but a multiple of 32. The innermost
  // axis is not tested against the alignment, so it stays in the tail even when the alignment is
  // 1.
  while (k > 0 && is_product(axes[k - 1].stride, axes[k].stride, axes[k].size) &&
         !is_multiple(axes[k - 1].stride, a)) {
    --k;
  }
  // The list is cut at one index, so outer followed by tail is the projection in its own order.
  outer.assign(axes.begin(), axes.begin() + static_cast<std::ptrdiff_t>(k));
  tail.assign(axes.begin() + static_cast<std::ptrdiff_t>(k), axes.end());
  return std::pair{std::move(outer), std::move(tail)};
}

npu_utils::Result<BufferShape> Sequencer::target_shape(const npu_config::Config& config) const {
  const bool first_generation = npu_config::is_tamrel_like(config.architecture_kind());
  auto [outer, tail] = TRY(split_axes(first_generation));
  // Only the partitioning comes from source_shape; the slice and tail sizes are those of the
  // projection.
  BufferShape out(source_shape.partitioning_shape(), tags_and_sizes(outer), tags_and_sizes(tail),
                  target_tail_shape_alignment);
  TRY(out.check_partitioning_volume(config.num_slices));
  return out;
}

npu_utils::Result<BufferShape> Sequencer::target_shape() const {
  try {
    return target_shape(npu_config::global_config());
  } catch (const npu_utils::InvariantViolation& stop) {
    // The text goes in as an argument, not as the format, so braces inside it are not read as
    // placeholders.
    return npu_utils::fail("{}", stop.text());
  }
}

namespace {

using npu_ir_common::AxisSelector;
using npu_ir_common::StridedShape;

// value x bits / 8, truncated toward zero; nothing when it leaves 64 bits.
std::optional<std::int64_t> to_bytes(std::int64_t value, std::int64_t bits) {
  std::int64_t product = 0;
  if (__builtin_mul_overflow(value, bits, &product)) return std::nullopt;
  return product / 8;
}

// The flag is only ever set, never cleared, so a caller can run a whole chain of products and test
// it once. After an overflow the returned value is the wrapped one and must not be used.
std::uint64_t checked_product(std::uint64_t a, std::uint64_t b, bool& overflow) {
  std::uint64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) overflow = true;
  return r;
}

}  // namespace

npu_utils::Result<StridedShape> Sequencer::fetch_layout(
    const npu_config::Config& config, std::vector<AxisSelector> tail_selectors) const {
  const bool first_generation = npu_config::is_tamrel_like(config.architecture_kind());
  auto [outer, tail] = TRY(split_axes(first_generation));
  const std::size_t n_outer = outer.size();
  const auto& axes = projection.axes();

  // The selectors that name tail axes, as positions in the tail.
  const auto tail_named =
      TRY(keep_axes_from_position(std::move(tail_selectors), projection.strided, n_outer));
  std::vector<std::size_t> named;
  for (const auto& selector : tail_named) {
    const std::size_t position = *npu_ir_common::resolve_axis_position(selector, axes);
    // The subtraction is unsigned: a position before the tail would wrap to a huge number and be
    // dropped by this test.
    if (position - n_outer < tail.size()) named.push_back(position - n_outer);
  }
  // Two selectors can name the same axis, for example by tag and by index. Sorting brings
  // duplicates together for unique and is what binary_search below requires.
  std::ranges::sort(named);
  named.erase(std::unique(named.begin(), named.end()), named.end());

  std::vector<AxisTagSizeStride> layout(outer.begin(), outer.end());
  AxisTagSizeStride innermost;
  if (!named.empty()) {
    for (std::size_t i = 0; i < tail.size(); ++i) {
      // Axes that no selector names lose their tag; the tail keeps its length, so the positions in
      // named still hold as anchors.
      if (!std::ranges::binary_search(named, i)) tail[i].tag = npu_ir_common::AxisTag::none();
    }
    // The runs between the kept axes lose their unit axes and merge where
    // contiguous; the kept axes stay as they are.
    StridedShape runs(std::move(tail));
    std::vector<AxisSelector> anchors;
    for (const std::size_t p : named) anchors.push_back(AxisSelector::index(p));
    runs.compact_axes(true, std::move(anchors));
    tail = runs.axes();
    // named is not empty, so at least one kept axis is left and back() has an element. The last
    // axis is held apart because its size, not its stride, is converted to bytes below.
    innermost = tail.back();
    tail.pop_back();
    layout.insert(layout.end(), tail.begin(), tail.end());
  } else {
    // No tail axis is named, so the tail becomes one untagged run rounded up to the alignment:
    // volume 20 with alignment 8 gives 24. An empty tail has volume 1 and becomes one full
    // alignment unit.
    bool overflow = false;
    std::uint64_t volume = 1;
    for (const auto& a : tail) volume = checked_product(volume, a.size, overflow);
    const std::uint64_t a = target_tail_shape_alignment;
    const std::uint64_t rounded = volume % a == 0 ? volume : volume + (a - volume % a);
    // Rounding up can itself wrap past 64 bits; the result is then smaller than volume.
    if (overflow || rounded < volume) return npu_utils::fail("fetch layout: tail volume overflows");
    innermost = AxisTagSizeStride{npu_ir_common::AxisTag::none(), rounded, 1};
  }

  const auto bits = static_cast<std::int64_t>(element_type.bit_width());
  const auto base = to_bytes(projection.base(), bits);
  if (!base) return npu_utils::fail("fetch layout: base offset overflows in bytes");
  // innermost is not in layout yet, so this loop leaves its stride alone.
  for (auto& a : layout) {
    const auto stride = to_bytes(a.stride, bits);
    if (!stride) return npu_utils::fail("fetch layout: stride overflows in bytes");
    a.stride = *stride;
  }
  // For a run of 24 elements of 32 bits the size becomes 96, and its stride of 1 now steps over
  // bytes.
  const std::uint64_t bytes = element_type.bytes_for_elements(innermost.size);
  innermost.size = bytes;
  layout.push_back(std::move(innermost));
  return StridedShape(std::move(layout), *base);
}

npu_utils::Result<StridedShape> Sequencer::fetch_layout(
    std::vector<AxisSelector> tail_selectors) const {
  try {
    return fetch_layout(npu_config::global_config(), std::move(tail_selectors));
  } catch (const npu_utils::InvariantViolation& stop) {
    return npu_utils::fail("{}", stop.text());
  }
}

npu_utils::Result<std::optional<std::pair<std::uint64_t, std::uint64_t>>>
Sequencer::target_axis_size_stride(const npu_config::Config& config,
                                   const AxisSelector& selector) const {
  const auto& axes = projection.axes();
  const auto position = npu_ir_common::resolve_axis_position(selector, axes);
  // An unknown axis is an empty result, not an error, and it is answered before split_axes can
  // fail.
  if (!position || *position >= axes.size()) return std::nullopt;
  const bool first_generation = npu_config::is_tamrel_like(config.architecture_kind());
  const auto [outer, tail] = TRY(split_axes(first_generation));
  const std::size_t p = *position;
  const std::size_t n_outer = outer.size();
  bool overflow = false;
  std::uint64_t stride = 1;
  // An outer axis steps over the outer axes inside it and the rounded tail: with outer sizes 2, 3,
  // tail volume 20 and alignment 8, the strides are 3 * 24 = 72 and 24.
  if (p < n_outer) {
    for (std::size_t i = p + 1; i < n_outer; ++i) {
      stride = checked_product(stride, outer[i].size, overflow);
    }
    std::uint64_t volume = 1;
    for (const auto& a : tail) volume = checked_product(volume, a.size, overflow);
    const std::uint64_t a = target_tail_shape_alignment;
    std::uint64_t rounded = volume % a == 0 ? volume : volume + (a - volume % a);
    if (tail.empty()) rounded = a;
    if (rounded < volume) overflow = true;
    stride = checked_product(stride, rounded, overflow);
  } else if (p - n_outer < tail.size()) {
    // Inside the tail nothing is rounded: tail sizes 5, 4 have strides 4 and 1.
    for (std::size_t i = p - n_outer + 1; i < tail.size(); ++i) {
      stride = checked_product(stride, tail[i].size, overflow);
    }
  }
  if (overflow) return npu_utils::fail("target axis stride overflows");
  return std::pair{axes[p].size, stride};
}

namespace {

// The computed target shape as the debug form prints it.
struct PrintedTargetShape {
  const Sequencer& sequencer;
};

void debug_fmt(npu_utils::Formatter& f, const PrintedTargetShape& p) {
  // This overload returns configuration stops as errors, so printing a sequencer shows them as
  // Err.
  auto target = p.sequencer.target_shape();
  if (target) {
    codec::Codec<BufferShape>::debug(f, *target);
  } else {
    npu_utils::DebugTuple(f, "Err").field(target.error().message()).finish();
  }
}

}  // namespace

}  // namespace npu_ir::tu_ops

namespace npu_ir::codec {

namespace tu = npu_ir::tu_ops;

void Codec<tu::Sequencer>::debug(npu_utils::Formatter& f, const tu::Sequencer& v) {
  npu_utils::DebugStruct s(f, "Sequencer");
  s.field("source_shape", Debugged{v.source_shape});
  s.field("element_type", Debugged{v.element_type});
  s.field("target_shape", tu::PrintedTargetShape{v});
  s.field("target_tail_shape_alignment", v.target_tail_shape_alignment);
  s.field("projection", Debugged{v.projection});
  s.finish();
}

}  // namespace npu_ir::codec
