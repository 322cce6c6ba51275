// The f32 (and f64, bf16) element steps of the float reductions, softmax and
// normalisations: squares and roots around the axis sums, absolute values,
// divisions by an element count, the epsilon root, the beta scaling and the
// single-precision exponentials. One IEEE operation per written step, no
// fused multiply-add; each is one functor run by the map frame.
#pragma once

#include <cstdint>

#include "npu-utils/src/ndarray/array.h"
#include "npu-utils/src/ndarray/view.h"
#include "npu-utils/src/numbers/bf16.h"

namespace npu_alu {

// f32(x) * f32(x) in f32 (the 8-bit ReduceL2's squares of dequantised f64).
npu_utils::nd::Array<float> square_to_f32(const npu_utils::nd::View<double>& values);
// sqrt in f32, widened to f64 (the 8-bit ReduceL2's roots).
npu_utils::nd::Array<double> sqrt_to_f64(const npu_utils::nd::View<float>& values);

npu_utils::nd::Array<float> square_f32(const npu_utils::nd::View<float>& values);
npu_utils::nd::Array<float> sqrt_f32(const npu_utils::nd::View<float>& values);
// The sign bit cleared (NaN payloads kept).
npu_utils::nd::Array<float> abs_f32(const npu_utils::nd::View<float>& values);

// x / count, one f32 division; the u64 count rounds to the nearest f32.
npu_utils::nd::Array<float> divide_by_count(const npu_utils::nd::View<float>& values, float count);
npu_utils::nd::Array<float> divide_by_count(const npu_utils::nd::View<float>& values,
                                            std::uint64_t count);
// (x * x) / count, each rounded to f32.
npu_utils::nd::Array<float> square_divide_by_count(const npu_utils::nd::View<float>& values,
                                                   float count);

// sqrt(v + epsilon): in f32; in f64 with epsilon widened exactly; in bf16
// with epsilon rounded to bf16, the sum rounded to bf16, the root taken in
// f32 and rounded to bf16.
npu_utils::nd::Array<float> add_epsilon_sqrt(const npu_utils::nd::View<float>& values,
                                             float epsilon);
npu_utils::nd::Array<double> add_epsilon_sqrt(const npu_utils::nd::View<double>& values,
                                              float epsilon);
npu_utils::nd::Array<npu_utils::bf16> add_epsilon_sqrt(
    const npu_utils::nd::View<npu_utils::bf16>& values, float epsilon);

// x * beta in f32.
npu_utils::nd::Array<float> scale_by_beta(const npu_utils::nd::View<float>& values, float beta);
// expf(x).
npu_utils::nd::Array<float> exponential(const npu_utils::nd::View<float>& values);
// expf(x * beta); the bf16 form widens x exactly first.
npu_utils::nd::Array<float> scaled_exponential(const npu_utils::nd::View<float>& values,
                                               float beta);
npu_utils::nd::Array<float> scaled_exponential(const npu_utils::nd::View<npu_utils::bf16>& values,
                                               float beta);

}  // namespace npu_alu
