// erf and expf over runs of f32 values: each value's result is the one of
// erf(float) (element_functions.h) or of the C library's expf, bit for
// bit, at a fraction of its cost.
#pragma once

#include <span>

namespace npu_alu {

// Each value x becomes float(erf(double(x))) as the C library computes it:
// a Taylor polynomial of x's interval gives erf in f64 to about 1e-15, and
// where that value lies too near a rounding boundary of f32 to decide which
// way the library's own would round (about one value in 10^5), the library
// is asked.
void erf_in_place(std::span<float> values);

// Each value x becomes expf(x) as the C library computes it: four values to
// a vector in the library's own steps where the library is found (by its
// results on a few hundred values, once) to be the build that uses fused
// multiply-adds, the library itself for every value otherwise.
void exp_in_place(std::span<float> values);
// Whether exp_in_place runs in vectors (the library found to be the fused
// build on a machine with AVX2 and FMA).
bool exp_in_vectors();

}  // namespace npu_alu
