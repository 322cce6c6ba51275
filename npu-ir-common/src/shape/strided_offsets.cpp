// Odometer walk over the offsets of a strided shape.
#include "npu-ir-common/src/shape/strided_offsets.h"

#include "npu-utils/src/invariant.h"

namespace npu_ir_common {

StridedOffsets::StridedOffsets(const StridedShape& shape) : base_(shape.offset()) {
  remaining_ = 1;
  for (const auto& a : shape.axes()) {
    sizes_.push_back(a.size);
    strides_.push_back(a.stride);
    remaining_ *= a.size;
  }
  index_.assign(sizes_.size(), 0);
}

StridedOffsets::StridedOffsets(const StridedShape& shape, std::size_t table_axis,
                               std::vector<std::uint16_t> table)
    : StridedOffsets(shape) {
  NPU_ASSERT(table_axis < sizes_.size());
  table_axis_ = table_axis;
  table_ = std::move(table);
}

std::int64_t StridedOffsets::contribution(std::size_t axis, std::uint64_t index) const {
  if (table_axis_ && *table_axis_ == axis) {
    NPU_ENSURE(index < table_.size(), "index out of bounds: the len is " +
                                          std::to_string(table_.size()) + " but the index is " +
                                          std::to_string(index));
    return table_[index];
  }
  return static_cast<std::int64_t>(index * static_cast<std::uint64_t>(strides_[axis]));
}

std::optional<std::int64_t> StridedOffsets::next() {
  if (remaining_ == 0) return std::nullopt;
  auto offset = static_cast<std::uint64_t>(base_);
  for (std::size_t a = 0; a < index_.size(); ++a) {
    offset += static_cast<std::uint64_t>(contribution(a, index_[a]));
  }
  --remaining_;
  // Advance the odometer: the last axis fastest.
  for (std::size_t a = index_.size(); a-- > 0;) {
    if (++index_[a] < sizes_[a]) break;
    index_[a] = 0;
  }
  return static_cast<std::int64_t>(offset);
}

StridedOffsets strided_offsets_with_table(const StridedShape& shape, const AxisSelector& selector,
                                          std::vector<std::uint16_t> table) {
  const auto position = resolve_axis_position(selector, shape.axes());
  if (!position || *position >= shape.ndim()) {
    npu_utils::invariant_failed("the axis selector denotes no axis of the strided shape");
  }
  return StridedOffsets(shape, *position, std::move(table));
}

std::vector<std::int64_t> StridedOffsets::collect() {
  std::vector<std::int64_t> out;
  while (auto o = next()) out.push_back(*o);
  return out;
}

}  // namespace npu_ir_common
