// Kernels that reduce lanes and windows of a view to one value each, in a
// fixed visiting order that their results depend on: ArgMax positions, the
// pooling window maximum, the bf16 row maximum, the layer-normalisation sums,
// the f32 axis sum of the float reductions; and the Pow and NormalizeExps
// element steps.
#pragma once

#include <cstdint>
#include <span>

#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/array.h"
#include "npu-utils/src/ndarray/view.h"
#include "npu-utils/src/numbers/bf16.h"

namespace npu_alu {

// The position of each lane's maximum along `axis` (the result drops that
// axis). Lanes are compared with "unless best > candidate, take the
// candidate", so ties and NaN go to the later element visited: from the
// start for the last maximum, from the end for the first. E is f32, bf16 or
// i8, T i8, i16, i32 or i64. An axis beyond the rank, an empty axis with
// lanes to reduce, or a lane longer than T counts are errors.
template <typename E, typename T>
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<T>> argmax_along_axis(
    const npu_utils::nd::View<E>& values, std::size_t axis, bool select_last_index);

// The maximum of a non-empty window in row-major order: the running maximum
// m is replaced by each later c unless m > c (so ties and NaN go to the
// later element). T is i8, u8, f32, f64 or bf16; an empty window is an error.
template <typename T>
[[nodiscard]] npu_utils::Result<T> window_max(const npu_utils::nd::View<T>& window);
// The window maxima of one [H, W, C] cell into [oh, ow, c] (channel
// fastest): output (y, x, k) is the maximum above of rows y*sh .. y*sh+kh-1
// and columns x*sw .. x*sw+kw-1 of channel k. An empty window, or windows
// that leave the input, are errors.
template <typename T>
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<T>> max_pool_window_kernel(
    const npu_utils::nd::View<T>& input, std::size_t kh, std::size_t kw, std::size_t sh,
    std::size_t sw, std::size_t oh, std::size_t ow, std::size_t c);
// The maximum of a non-empty row: m becomes c only when c > m (NaN after
// the first element skipped, ties to the earlier element).
[[nodiscard]] npu_utils::Result<npu_utils::bf16> row_max_bf16(
    const npu_utils::nd::View<npu_utils::bf16>& row);

// Sequential f32 sums from +0 in row-major order: of the elements, and of
// their squares (a bf16 square rounded to bf16 before it is added).
template <typename T>
float sum_elements(const npu_utils::nd::View<T>& values);
template <typename T>
float sum_of_squares(const npu_utils::nd::View<T>& values);

// The f32 sum along one axis, the axis kept with length 1, into a row-major
// array. Along the innermost axis in memory (smallest absolute stride, the
// highest-numbered among equals) each lane is summed with eight partial sums
// combined as ((p0 + p4) + (p1 + p5)) + ... and the remainder added in order;
// along any other axis sequentially in index order.
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<float>> fold_sum_f32(
    const npu_utils::nd::View<float>& values, std::size_t axis);
// One lane of fold_sum_f32: the n elements `step` apart from `lane`, with
// its eight partial sums where `partials` (the lane runs along the
// innermost axis in memory), else in order.
[[nodiscard]] float lane_sum_f32(const float* lane, std::size_t n, std::ptrdiff_t step,
                                 bool partials);

// pow(base, exponent) of the C library per pair; the shapes must be equal.
npu_utils::nd::Array<double> pow_elements(const npu_utils::nd::View<double>& bases,
                                          const npu_utils::nd::View<double>& exponents);

// e^(f32(x) * beta - max) as the device forms it: the product rounded to f32
// before the subtraction (two steps, never one fused multiply-add), then
// hw_exp. The term of both GetSumOfExps and NormalizeExps.
[[nodiscard]] float exp_term(npu_utils::bf16 x, float beta, float max);

// NormalizeExps on one bf16 row, in place: x = bf16(hw_fp_divide(
// exp_term(x, beta, max), sum)).
void normalize_exps_row(std::span<npu_utils::bf16> row, float beta, float max, float sum);

}  // namespace npu_alu
