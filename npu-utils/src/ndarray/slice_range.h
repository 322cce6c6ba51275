// The range that cuts one axis of an array: start, optional end and step.
// Negative start and end count from the end of the axis; a negative step walks
// the range [start, end) from its upper end downwards.
#pragma once

#include <cstdint>
#include <optional>

namespace npu_utils::nd {

struct SliceRange {
  std::int64_t start = 0;
  // Absent: the axis extent.
  std::optional<std::int64_t> end;
  // Never 0.
  std::int64_t step = 1;

  // The whole axis, in order.
  static SliceRange all() { return {}; }
  // [start, end) with the given step.
  static SliceRange range(std::int64_t start, std::int64_t end, std::int64_t step = 1) {
    return {start, end, step};
  }
  // From start to the end of the axis.
  static SliceRange from(std::int64_t start, std::int64_t step = 1) {
    return {start, std::nullopt, step};
  }

  friend bool operator==(const SliceRange&, const SliceRange&) = default;
};

}  // namespace npu_utils::nd
