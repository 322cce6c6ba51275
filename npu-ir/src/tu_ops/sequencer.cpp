// The address sequencer's split of its projection into outer and tail axes,
// the target layout of the walked data, and the debug form that prints it.
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "npu-config/src/architecture_kind.h"
#include "npu-config/src/config.h"
#include "npu-config/src/global_config.h"
#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/tu_ops/shared_records.h"
#include "npu-utils/src/invariant.h"

namespace npu_ir::tu_ops {

namespace {

using npu_ir_common::AxisTagSize;
using npu_ir_common::AxisTagSizeStride;

bool is_multiple(std::int64_t stride, std::uint64_t alignment) {
  const std::uint64_t magnitude = stride < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(stride)
                                             : static_cast<std::uint64_t>(stride);
  return magnitude % alignment == 0;
}

// outer == inner * size, without overflow.
bool is_product(std::int64_t outer, std::int64_t inner, std::uint64_t size) {
  if (size == 0) return outer == 0;
  if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return outer == 0 && inner == 0;
  }
  const auto s = static_cast<std::int64_t>(size);
  return outer % s == 0 && outer / s == inner;
}

std::vector<AxisTagSize> tags_and_sizes(const std::vector<AxisTagSizeStride>& axes) {
  std::vector<AxisTagSize> out;
  out.reserve(axes.size());
  for (const auto& a : axes) out.push_back(a.to_tag_size());
  return out;
}

}  // namespace

npu_utils::Result<std::pair<std::vector<AxisTagSizeStride>, std::vector<AxisTagSizeStride>>>
Sequencer::split_axes(bool first_generation) const {
  const std::uint64_t a = target_tail_shape_alignment;
  if (a == 0) return npu_utils::fail("sequencer target tail shape alignment is 0");
  const auto& axes = projection.axes();
  std::vector<AxisTagSizeStride> outer;
  std::vector<AxisTagSizeStride> tail;
  if (first_generation || !target_flag) {
    // Alignment partition: aligned strides index whole rows.
    for (const auto& axis : axes) (is_multiple(axis.stride, a) ? outer : tail).push_back(axis);
    return std::pair{std::move(outer), std::move(tail)};
  }
  // Contiguity walk: the longest run of contiguous innermost axes from a
  // unit-stride axis, up to the first aligned outer stride.
  if (axes.empty()) return std::pair{std::move(outer), std::move(tail)};
  std::size_t k = axes.size() - 1;
  if (axes[k].stride != 1) return std::pair{axes, std::move(tail)};
  while (k > 0 && is_product(axes[k - 1].stride, axes[k].stride, axes[k].size) &&
         !is_multiple(axes[k - 1].stride, a)) {
    --k;
  }
  outer.assign(axes.begin(), axes.begin() + static_cast<std::ptrdiff_t>(k));
  tail.assign(axes.begin() + static_cast<std::ptrdiff_t>(k), axes.end());
  return std::pair{std::move(outer), std::move(tail)};
}

npu_utils::Result<BufferShape> Sequencer::target_shape(const npu_config::Config& config) const {
  const bool first_generation = npu_config::is_tamrel_like(config.architecture_kind());
  auto [outer, tail] = TRY(split_axes(first_generation));
  BufferShape out(source_shape.partitioning_shape(), tags_and_sizes(outer), tags_and_sizes(tail),
                  target_tail_shape_alignment);
  TRY(out.check_partitioning_volume(config.num_slices));
  return out;
}

npu_utils::Result<BufferShape> Sequencer::target_shape() const {
  try {
    return target_shape(npu_config::global_config());
  } catch (const npu_utils::InvariantViolation& stop) {
    return npu_utils::fail("{}", stop.text());
  }
}

namespace {

// The computed target shape as the debug form prints it.
struct PrintedTargetShape {
  const Sequencer& sequencer;
};

void debug_fmt(npu_utils::Formatter& f, const PrintedTargetShape& p) {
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
