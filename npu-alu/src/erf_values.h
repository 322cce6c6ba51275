// erf over runs of f32 values: each value's result is the one of
// erf(float) (element_functions.h), bit for bit, at a fraction of its cost.
#pragma once

#include <span>

namespace npu_alu {

// Each value x becomes float(erf(double(x))) as the C library computes it:
// a Taylor polynomial of x's interval gives erf in f64 to about 1e-15, and
// where that value lies too near a rounding boundary of f32 to decide which
// way the library's own would round (about one value in 10^5), the library
// is asked.
void erf_in_place(std::span<float> values);

}  // namespace npu_alu
