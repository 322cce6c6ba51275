// Merging the axes of a reduction into runs and giving each run its stride
// in the result.
#include "npu-utils/src/ndarray/reduce.h"

#include <algorithm>

#include "npu-utils/src/invariant.h"

namespace npu_utils::nd {

AxisRuns axis_runs(std::span<const std::size_t> sizes, std::span<const std::size_t> selected) {
  AxisRuns runs;
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    const bool s = std::ranges::find(selected, k) != selected.end();
    if (!runs.selected.empty() && runs.selected[runs.selected.size() - 1] == s) {
      runs.products[runs.products.size() - 1] *= sizes[k];
    } else {
      runs.selected.push_back(s);
      runs.products.push_back(sizes[k]);
    }
  }
  return runs;
}

ReducePlan plan_reduction(std::span<const std::size_t> shape, std::span<const std::size_t> axes) {
  ReducePlan plan;
  for (std::size_t k = 0; k < shape.size(); ++k)
    if (std::ranges::find(axes, k) == axes.end()) plan.shape.push_back(shape[k]);
  AxisRuns runs = axis_runs(shape, axes);
  const SmallVec<bool, 12>& reduced = runs.selected;
  plan.extents = std::move(runs.products);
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
