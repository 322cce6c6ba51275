// The pooling windows over channels-last arrays: maxima over f64 (the
// pooling that the host runs for every element type on real values) or
// f32, and the f32 and bf16 window averages.
#pragma once

#include <array>
#include <cstddef>

#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/array.h"
#include "npu-utils/src/ndarray/view.h"
#include "npu-utils/src/numbers/bf16.h"

namespace npu_alu::alu {

struct PoolWindow {
  std::size_t kernel_h = 1, kernel_w = 1;
  std::size_t stride_h = 1, stride_w = 1;
  std::size_t dilation_h = 1, dilation_w = 1;
};

// Input [N, H, W, C] (already padded), output sizes [N, OH, OW, C]. Each
// window is visited row by row; an element replaces the running maximum
// unless the maximum is strictly greater (so a NaN survives only as the
// last element). Zero kernel, stride or dilation, windows leaving the
// input and an output batch or channel count above the input's are errors.
// T is double (real values of any element type) or float (f32 tensors:
// the same maxima, exactly, without widening).
template <typename T>
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<T>> max_pool2d(
    npu_utils::nd::View<T> input, std::array<std::size_t, 4> output_sizes,
    const PoolWindow& window);

// One output element of the average pool: the k0 x k1 window of the padded
// input at batch index[0] and channel index[3] whose first row and column
// are index[1] x stride[0] and index[2] x stride[1], summed row by row in
// T's arithmetic (each row from 0, then added to the total) and divided by
// k0 x k1 in f64: padded positions count as elements, and an empty window
// gives NaN. The window must lie inside `padded` (average_pool2d checks
// every window first). T is float or bf16.
template <typename T>
T average_pool_window(const std::array<std::size_t, 4>& index, const npu_utils::nd::View<T>& padded,
                      const std::array<std::size_t, 2>& stride, std::size_t k0, std::size_t k1);

// Input [N, H, W, C] (already padded), output sizes [N, OH, OW, C]: the
// mean of each undilated kernel window. Each row is summed from zero in
// order and the row sums are added in row order, every addition in f32
// (bf16: rounded to bf16 after each); the sum is divided by KH x KW in f64
// and rounded to T. Checked as max_pool2d. T is float or bf16.
template <typename T>
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<T>> average_pool2d(
    npu_utils::nd::View<T> input, std::array<std::size_t, 4> output_sizes,
    const PoolWindow& window);

}  // namespace npu_alu::alu
