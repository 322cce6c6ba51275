// Odometer walk over the offsets of a strided index space.
#include "npu-utils/src/ndarray/strided_offsets.h"

#include <string>

#include "npu-utils/src/invariant.h"

namespace npu_utils::nd {

// Yields one offset per index tuple: the base plus a contribution from each axis, which is index
// times stride or, on one chosen axis, a table entry. Each call to next() computes the current
// offset, then steps the index, and a countdown set here ends the walk. Sizes {2, 3} with strides
// {3, 1} and base 0 give 0, 1, 2, 3, 4, 5.
StridedOffsets::StridedOffsets(std::span<const std::uint64_t> sizes,
                               std::span<const std::int64_t> strides, std::int64_t base)
    : base_(base), sizes_(sizes.begin(), sizes.end()), strides_(strides.begin(), strides.end()) {
  NPU_ASSERT(sizes_.size() == strides_.size());
  // Starting from 1 makes a space without axes yield the base once; a zero size yields nothing.
  remaining_ = 1;
  for (const std::uint64_t s : sizes_) remaining_ *= s;
  index_.assign(sizes_.size(), 0);
}

StridedOffsets::StridedOffsets(std::span<const std::uint64_t> sizes,
                               std::span<const std::int64_t> strides, std::int64_t base,
                               std::size_t table_axis, std::vector<std::uint16_t> table)
    : StridedOffsets(sizes, strides, base) {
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
  // Multiplied unsigned so that a negative stride wraps without undefined behaviour: index 3 with
  // stride -2 converts back to -6.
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
    // A full axis restarts and carries into the one before it. After the last tuple every index is
    // 0 again, so remaining_ alone marks the end.
    index_[a] = 0;
  }
  return static_cast<std::int64_t>(offset);
}

// Drains what next() has not yet returned, so a second call gives an empty vector.
std::vector<std::int64_t> StridedOffsets::collect() {
  std::vector<std::int64_t> out;
  while (auto o = next()) out.push_back(*o);
  return out;
}

}  // namespace npu_utils::nd
