// The buffer-shape form of a lowered activation: partition axes, in-slice
// axes and the aligned tail, each tagged with its letter and stride.
#include "npu-ir-common/src/shape/buffer_shape.h"
#include "npu-ir-common/src/shape/lowered_activation.h"
#include "npu-utils/src/invariant.h"

namespace npu_ir_common {

namespace {

// A labelled axis as a label-and-stride entry: a plain axis is its own
// letter with stride 1; an outer axis is its plain axis's letter with the
// plain axis's size as stride (it steps over the whole plain axis), 1 when
// the map has no plain axis.
AxisTagSize label_stride_tag(const AxisSizeMap& m, Axis a, std::uint64_t size) {
  const Axis plain = plain_axis(a);
  const std::uint64_t stride = is_outer_axis(a) && m.contains(plain) ? m[plain] : 1;
  return {AxisTag::label_stride(AxisTagLabel::fixed(axis_letter(plain)), stride), size};
}

}  // namespace

BufferShape LoweredActivationShape::to_buffer_shape() const {
  const AxisSizeMap& m = axis_size_map_;
  NPU_ENSURE(!m.empty(), "assertion failed: !self.axis_size_map.is_empty()");
  const std::size_t last = m.len() - 1;
  const std::size_t partitions = std::min<std::uint64_t>(partition_ndim_, last);

  auto own = [&](std::size_t i) {
    const Axis a = m.axis_at(i);
    return AxisTagSize{AxisTag::label_stride(AxisTagLabel::fixed(axis_letter(a)), 1), m.size_at(i)};
  };
  std::vector<AxisTagSize> partitioning;
  for (std::size_t i = 0; i < partitions; ++i)
    partitioning.push_back(label_stride_tag(m, m.axis_at(i), m.size_at(i)));
  std::vector<AxisTagSize> in_slice;
  for (std::size_t i = partitions; i < last; ++i) in_slice.push_back(own(i));
  std::vector<AxisTagSize> tail{own(last)};
  return BufferShape(std::move(partitioning), std::move(in_slice), std::move(tail),
                     last_dim_alignment_);
}

}  // namespace npu_ir_common
