// The scalar element functions of the floating-point activation operators,
// written literally on the C library's exp, log and erf (no approximation, no
// overflow guards beyond the ones stated), in f64, and in f32 and bfloat16
// for the error-function forms of gelu.
#pragma once

#include "npu-utils/src/numbers/bf16.h"

namespace npu_alu {

// exp(x) / (exp(x) + 1), or 1.0 with the sign bit of x when that is NaN
// (exp overflowed, or x is NaN).
double sigmoid(double x);
// sigmoid(x) x x.
double silu(double x);
// log(exp(x) + 1).
double softplus(double x);
// (exp(x + x) - 1) / (exp(x + x) + 1), and 1.0 once exp overflows (x above
// about 354.89, and +inf).
double tanh(double x);
double erf(double x);
float erf(float x);
// (erf(x x 0.7071067811865476) + 1) x (0.5 x x), the exact form.
double gelu(double x);
// The same in f32; only erf runs in f64, on the widened f32 product.
float gelu(float x);
// gelu in f32 on the widened value (a NaN made quiet), rounded back to
// nearest, ties to even.
npu_utils::bf16 gelu(npu_utils::bf16 x);
// x < 0 ? (exp(x) - 1) x alpha : x, alpha widened exactly from f32.
double elu(double x, float alpha);

}  // namespace npu_alu
