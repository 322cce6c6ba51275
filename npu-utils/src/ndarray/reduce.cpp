// Merging the axes of a reduction into runs and giving each run its stride
// in the result.
#include "npu-utils/src/ndarray/reduce.h"

#include <algorithm>

#include "npu-utils/src/invariant.h"

namespace npu_utils::nd {

ReducePlan plan_reduction(std::span<const std::size_t> shape, std::span<const std::size_t> axes) {
  auto listed = [&](std::size_t k) { return std::ranges::find(axes, k) != axes.end(); };
  ReducePlan plan;
  SmallVec<bool, 12> reduced;
  for (std::size_t k = 0; k < shape.size(); ++k) {
    const bool r = listed(k);
    if (!r) plan.shape.push_back(shape[k]);
    if (!reduced.empty() && reduced[reduced.size() - 1] == r) {
      plan.extents[plan.extents.size() - 1] *= shape[k];
    } else {
      reduced.push_back(r);
      plan.extents.push_back(shape[k]);
    }
  }
  // Row-major strides over the kept runs, from the last one back.
  plan.strides = SmallVec<std::size_t, 12>(plan.extents.size(), 0);
  std::size_t running = 1;
  for (std::size_t r = plan.extents.size(); r-- > 0;) {
    if (reduced[r]) continue;
    plan.strides[r] = running;
    running *= plan.extents[r];
  }
  // An empty reduced axis lets the kept axes multiply past a machine word.
  const auto out_len = checked_element_count(plan.shape.span());
  if (!out_len) invariant_failed("array element count overflows");
  plan.out_len = *out_len;
  return plan;
}

}  // namespace npu_utils::nd
