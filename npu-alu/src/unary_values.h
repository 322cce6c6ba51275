// The f32 forms of the f64 unary rules whose functions are built on the C
// library's exp (and the square roots, absolute values and integer powers)
// over runs of values: each value's result is the one the rule gives it per
// value (widened to f64, mapped, rounded once), bit for bit, at a fraction
// of its cost.
#pragma once

#include <span>

#include "npu-alu/src/kernels/unary_maps.h"

namespace npu_alu {

// Whether `rule` runs in vectors in unary_floats_in_place.
bool unary_rule_in_vectors(UnaryRule rule);

// Each value x becomes float(unary_value(double(x), rule, alpha)). For
// Sigmoid, Silu, Tanh, Exp and Elu, exp runs four values to a vector (eight
// with AVX-512) in f64 (to within 1e-15 of the library's), and the rule's
// value that way
// decides the result where an interval of 1e-12 of it (widened where the
// rule subtracts 1 from exp) holds no f32 rounding boundary; the others
// (about one value in 10^5, arguments past 700 in magnitude, NaN) are the
// rule's own per value. Sqrt and Abs are f32 operations: the correctly
// rounded f64 root rounds to the correctly rounded f32 one, and the
// widening only sets a NaN's quiet bit. Other rules run per value.
void unary_floats_in_place(std::span<float> values, UnaryRule rule, float alpha = 0.0f);

// Each base b becomes float(pow(double(b), n)) for an integer n in [0, 16]
// (the library's pow): b^n by squarings and products in f64, decided as
// above, the library asked for the rest.
void integer_power_in_place(std::span<float> values, int n);
// Whether integer_power_in_place serves the power p (an integer in [0, 16]).
bool integer_power_served(double p);

}  // namespace npu_alu
