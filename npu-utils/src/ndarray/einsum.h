// Einsum contraction of two arrays: einsum<T>("bij,bjk->bik", a, b).
//
// A letter repeated in one operand takes its diagonal; a letter of size 1
// in one operand stretches to its size in the other; letters absent from
// the output are summed. The contraction runs as one batched matrix product
// (einsum_plan.h): operands summed over their own letters first (row-major
// order), brought into [batch, rows, depth] and [batch, depth, columns]
// order (copied only where their layout is not that already), multiplied,
// and the product's axes put in the output's order. Large products run as
// blocks of rows and columns on the data-parallel pool (parallel_for_each.h).
// Every output element adds its products in increasing depth index, one
// after another from zero, so a result depends on the plan alone, never on
// the thread count. Integers wrap (two's complement).
#pragma once

#include <cstdint>
#include <string_view>

#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/array.h"
#include "npu-utils/src/ndarray/einsum_plan.h"
#include "npu-utils/src/ndarray/view.h"

namespace npu_utils::nd {

// The contraction of `lhs` and `rhs` by `subscripts`, in the output's letter
// order, row-major; the errors of plan_einsum.
template <typename T>
[[nodiscard]] Result<Array<T>> einsum(std::string_view subscripts, const View<T>& lhs,
                                      const View<T>& rhs);

// The same with a plan made for these operands' shapes.
template <typename T>
Array<T> run_einsum(const EinsumPlan& plan, const View<T>& lhs, const View<T>& rhs);

#define NPU_EINSUM_EXTERN(T)                                                                  \
  extern template Result<Array<T>> einsum<T>(std::string_view, const View<T>&, const View<T>&); \
  extern template Array<T> run_einsum<T>(const EinsumPlan&, const View<T>&, const View<T>&);
NPU_EINSUM_EXTERN(float)
NPU_EINSUM_EXTERN(double)
NPU_EINSUM_EXTERN(std::int32_t)
NPU_EINSUM_EXTERN(std::int64_t)
#undef NPU_EINSUM_EXTERN

}  // namespace npu_utils::nd
