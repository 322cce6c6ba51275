// The strided walk over a strided shape's axes.
#include "npu-ir-common/src/shape/strided_offsets.h"

#include "npu-utils/src/invariant.h"

namespace npu_ir_common {

namespace {

std::vector<std::uint64_t> sizes_of(const StridedShape& shape) {
  std::vector<std::uint64_t> sizes;
  for (const auto& axis : shape.axes()) sizes.push_back(axis.size);
  return sizes;
}

std::vector<std::int64_t> strides_of(const StridedShape& shape) {
  std::vector<std::int64_t> strides;
  for (const auto& axis : shape.axes()) strides.push_back(axis.stride);
  return strides;
}

}  // namespace

StridedOffsets::StridedOffsets(const StridedShape& shape)
    : npu_utils::nd::StridedOffsets(sizes_of(shape), strides_of(shape), shape.offset()) {}

StridedOffsets::StridedOffsets(const StridedShape& shape, std::size_t table_axis,
                               std::vector<std::uint16_t> table)
    : npu_utils::nd::StridedOffsets(sizes_of(shape), strides_of(shape), shape.offset(), table_axis,
                                    std::move(table)) {}

StridedOffsets strided_offsets_iter(const StridedShape& shape) {
  return StridedOffsets(shape);
}

StridedOffsets strided_offsets_with_table(const StridedShape& shape, const AxisSelector& selector,
                                          std::vector<std::uint16_t> table) {
  const auto position = resolve_axis_position(selector, shape.axes());
  if (!position || *position >= shape.ndim()) {
    npu_utils::invariant_failed("the axis selector denotes no axis of the strided shape");
  }
  return StridedOffsets(shape, *position, std::move(table));
}

}  // namespace npu_ir_common
