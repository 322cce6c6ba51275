// The range-count check of strided slicing.
#include "npu-utils/src/ndarray/strided_slice.h"

#include "npu-utils/src/invariant.h"

namespace npu_utils::nd {

void check_slice_ranges(std::size_t ndim, std::size_t ranges) {
  if (ranges < ndim) {
    invariant_failed(
        fmt::format("index out of bounds: the len is {} but the index is {}", ranges, ranges));
  }
}

}  // namespace npu_utils::nd
