// `fold_axes`: folds an array over a set of its axes with a caller's
// combine and start value. Each result element is the left fold of its
// input elements in increasing row-major order, so floating-point results
// depend on that order alone, never on the input's memory layout.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "npu-utils/src/ndarray/array.h"
#include "npu-utils/src/ndarray/layout.h"

namespace npu_utils::nd {

// Adjacent axes of one kind (all reduced or all kept) merged into runs.
struct ReducePlan {
  // The input shape without the reduced axes.
  Shape shape;
  // Per run: the product of its axes' lengths, and its stride in the result
  // (0 for a reduced run; row-major over the kept runs otherwise).
  SmallVec<std::size_t, 12> extents;
  SmallVec<std::size_t, 12> strides;
  // The number of result elements (1 when every axis is reduced).
  std::size_t out_len = 1;
};

// Neighbouring axes of one kind (all selected or all not) merged into runs,
// in axis order: each run's kind and the product of its axes' lengths.
// Neighbouring runs differ in kind.
struct AxisRuns {
  SmallVec<bool, 12> selected;
  SmallVec<std::size_t, 12> products;
};

// The runs of `sizes` under `selected`, read as a set: order and repeats do
// not matter, and a position not below the rank selects nothing.
AxisRuns axis_runs(std::span<const std::size_t> sizes, std::span<const std::size_t> selected);

// The runs of a reduction (axis_runs of the reduced axes), read as
// axis_runs reads its selection.
ReducePlan plan_reduction(std::span<const std::size_t> shape, std::span<const std::size_t> axes);

// Calls body(first result offset, run length, run is reduced) once per
// position of every run but the last, in row-major order; the run covers
// the next `run length` input elements. For an input without axes it is
// called once with a run of one element, kept.
template <typename Body>
void for_each_last_run(const ReducePlan& plan, Body&& body) {
  const std::size_t m = plan.extents.size();
  if (m == 0) {
    body(std::size_t{0}, std::size_t{1}, false);
    return;
  }
  for (std::size_t e : plan.extents)
    if (e == 0) return;
  const std::size_t inner = plan.extents[m - 1];
  const bool inner_reduced = plan.strides[m - 1] == 0;
  SmallVec<std::size_t, 12> index(m - 1, 0);
  std::size_t base = 0;
  while (true) {
    body(base, inner, inner_reduced);
    bool advanced = false;
    for (std::size_t k = m - 1; k-- > 0;) {
      if (++index[k] < plan.extents[k]) {
        base += plan.strides[k];
        advanced = true;
        break;
      }
      base -= plan.strides[k] * (plan.extents[k] - 1);
      index[k] = 0;
    }
    if (!advanced) return;
  }
}

// result[kept index] = combine(... combine(combine(init, x1), x2) ..., xk),
// x1 .. xk its input elements in row-major order; `combine(acc, x)` takes
// the accumulator first.
template <typename T, typename Combine>
Array<T> fold_axes(const View<T>& input, std::span<const std::size_t> axes, const T& init,
                   Combine&& combine) {
  const ReducePlan plan = plan_reduction(input.shape(), axes);
  Storage<T> out(plan.out_len, init);
  std::optional<Array<T>> copy;
  std::span<const T> elements;
  if (auto contiguous = input.as_contiguous_span()) {
    elements = *contiguous;
  } else {
    copy = input.to_owned();
    elements = copy->as_span();
  }
  const T* x = elements.data();
  for_each_last_run(plan, [&](std::size_t base, std::size_t n, bool reduced) {
    T* o = out.data() + base;
    if (reduced) {
      T acc = *o;
      for (std::size_t j = 0; j < n; ++j) acc = combine(acc, x[j]);
      *o = acc;
    } else {
      for (std::size_t j = 0; j < n; ++j) o[j] = combine(o[j], x[j]);
    }
    x += n;
  });
  return Array<T>::adopt(plan.shape.span(), std::move(out));
}

template <typename T, typename Combine>
Array<T> fold_axes(const Array<T>& input, std::span<const std::size_t> axes, const T& init,
                   Combine&& combine) {
  return fold_axes(input.view(), axes, init, std::forward<Combine>(combine));
}

}  // namespace npu_utils::nd
