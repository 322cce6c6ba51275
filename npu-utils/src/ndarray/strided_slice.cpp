// The range checks and the run-copy choice of strided slicing.
#include "npu-utils/src/ndarray/strided_slice.h"

#include <algorithm>

#include "npu-utils/src/invariant.h"

namespace npu_utils::nd {

void check_slice_ranges(std::size_t ndim, std::size_t ranges) {
  if (ranges < ndim) {
    // The first missing index equals the number of ranges given, so one value fills both places: 2
    // ranges for 3 axes report len 2 and index 2.
    invariant_failed(
        fmt::format("index out of bounds: the len is {} but the index is {}", ranges, ranges));
  }
}

bool is_4d_unit_last_step_slice(std::span<const SliceRange> ranges) {
  return ranges.size() == 4 &&
         std::ranges::all_of(ranges, [](const SliceRange& r) { return r.end && r.step > 0; }) &&
         ranges[3].step == 1;
}

bool ranges_within(std::span<const std::size_t> shape, std::span<const SliceRange> ranges) {
  if (ranges.size() != shape.size()) return false;
  for (std::size_t k = 0; k < shape.size(); ++k) {
    const SliceRange& r = ranges[k];
    // By the time the cast runs, 0 <= start <= end holds, so no negative end can wrap; start ==
    // end passes as an empty range.
    if (!r.end || r.start < 0 || *r.end < r.start || static_cast<std::uint64_t>(*r.end) > shape[k])
      return false;
  }
  return true;
}

}  // namespace npu_utils::nd
