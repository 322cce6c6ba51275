// The element offsets of a strided shape, produced one at a time in
// row-major order (first axis slowest): base + sum of index x stride, with
// wrapping arithmetic. Memory is proportional to the number of axes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "npu-ir-common/src/axis/axis_selector.h"
#include "npu-ir-common/src/shape/strided_shape.h"

namespace npu_ir_common {

class StridedOffsets {
 public:
  explicit StridedOffsets(const StridedShape& shape);
  // As above, but the axis at `table_axis` contributes table[i] instead of
  // i x stride; an index past the table's end stops the walk.
  StridedOffsets(const StridedShape& shape, std::size_t table_axis,
                 std::vector<std::uint16_t> table);

  // The next offset, or nothing when the walk is over.
  std::optional<std::int64_t> next();
  // Offsets not yet produced.
  std::uint64_t remaining() const { return remaining_; }
  // All remaining offsets (for tests and small layouts).
  std::vector<std::int64_t> collect();

 private:
  std::int64_t contribution(std::size_t axis, std::uint64_t index) const;

  std::int64_t base_;
  std::vector<std::uint64_t> sizes_;
  std::vector<std::int64_t> strides_;
  std::vector<std::uint64_t> index_;
  std::optional<std::size_t> table_axis_;
  std::vector<std::uint16_t> table_;
  std::uint64_t remaining_ = 0;
};

// As strided_offsets_iter, with the axis `selector` denotes stepping through
// `table`; a selector that denotes no axis stops the operation.
StridedOffsets strided_offsets_with_table(const StridedShape& shape, const AxisSelector& selector,
                                          std::vector<std::uint16_t> table);

// The offsets of `shape` in row-major order.
inline StridedOffsets strided_offsets_iter(const StridedShape& shape) {
  return StridedOffsets(shape);
}

}  // namespace npu_ir_common
