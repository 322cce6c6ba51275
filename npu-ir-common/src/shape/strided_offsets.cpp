// The strided walk over a strided shape's axes.
#include "npu-ir-common/src/shape/strided_offsets.h"

#include "npu-utils/src/invariant.h"

namespace npu_ir_common {

namespace {

struct Axes {
  std::vector<std::uint64_t> sizes;
  std::vector<std::int64_t> strides;
};

Axes axes_of(const StridedShape& shape) {
  Axes a;
  for (const auto& axis : shape.axes()) {
    a.sizes.push_back(axis.size);
    a.strides.push_back(axis.stride);
  }
  return a;
}

}  // namespace

StridedOffsets strided_offsets_iter(const StridedShape& shape) {
  const Axes a = axes_of(shape);
  return StridedOffsets(a.sizes, a.strides, shape.offset());
}

StridedOffsets strided_offsets_with_table(const StridedShape& shape, const AxisSelector& selector,
                                          std::vector<std::uint16_t> table) {
  const auto position = resolve_axis_position(selector, shape.axes());
  if (!position || *position >= shape.ndim()) {
    npu_utils::invariant_failed("the axis selector denotes no axis of the strided shape");
  }
  const Axes a = axes_of(shape);
  return StridedOffsets(a.sizes, a.strides, shape.offset(), *position, std::move(table));
}

}  // namespace npu_ir_common
