// Merging the axes of a reduction into runs and giving each run its stride
// in the result.
#include "npu-utils/src/ndarray/reduce.h"

#include <algorithm>

#include "npu-utils/src/invariant.h"
#include "npu-utils/src/ndarray/axis_index.h"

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
  plan.shape = Shape(drop_listed_axes(shape, axes, 0).span());
  AxisRuns runs = axis_runs(shape, axes);
  const SmallVec<std::size_t, 12> reduced = positions_of_set_flags(runs.selected, 0);
  // Row-major strides over the kept runs; each reduced run gets 0.
  const SmallVec<std::size_t, 12> kept = drop_listed_axes(runs.products, reduced, 0);
  SmallVec<std::size_t, 12> kept_strides = running_products_from_last(kept, 1, kept.size());
  std::ranges::reverse(kept_strides);
  std::span<const std::size_t> supply = kept_strides;
  plan.strides = zero_at_listed_axes(0, runs.products.size(), reduced, supply);
  plan.extents = std::move(runs.products);
  // An empty reduced axis lets the kept axes multiply past a machine word.
  const auto out_len = checked_element_count(plan.shape.span());
  if (!out_len) invariant_failed("array element count overflows");
  plan.out_len = *out_len;
  return plan;
}

}  // namespace npu_utils::nd
