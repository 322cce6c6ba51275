// The f64 rules of the one-input activation and elementary-function
// operators, applied to every element of an owned array in place (each
// element's result depends on that element alone, so overwriting changes no
// value), and the accumulation step of Sum.
#pragma once

#include <cstdint>
#include <span>

#include "npu-utils/src/ndarray/array.h"
#include "npu-utils/src/ndarray/view.h"

namespace npu_alu {

enum class UnaryRule : std::uint8_t {
  Sigmoid,
  Softplus,
  Gelu,
  Sin,
  Cos,
  Tanh,
  Exp,
  Log,
  Erf,
  Elu,  // reads alpha
  Sqrt,
  Silu,
  Abs,
  // x narrowed to bf16 (upper-word rule), gelu in bf16, widened back.
  Bf16Gelu,
};

// rule(x) for every element, in place (the array is the caller's own);
// `alpha` is read by Elu only.
void activation_map_in_place(npu_utils::nd::Array<double>& values, UnaryRule rule,
                             float alpha = 0.0f);
// The same rule for f32 values, in place: each widened to f64, mapped and
// rounded once, as the f64 array of an f32 tensor is read and written back.
void activation_map_floats(std::span<float> values, UnaryRule rule, float alpha = 0.0f);
// One element, for tests and scalar callers.
double unary_value(double x, UnaryRule rule, float alpha = 0.0f);

// x * (0 <= x ? 1.0 : alpha): NaN and negative values take alpha.
void leaky_relu(npu_utils::nd::Array<double>& values, double alpha);

// The same in float for an `alpha` that is a float: the product of two
// floats is exact in double, so narrowing it rounds once, as the float
// product does; a NaN keeps its payload and gets its quiet bit either way.
// `out` holds as many values as `in`.
void leaky_relu_floats(std::span<const float> in, float alpha, std::span<float> out);

// acc += x element by element (x already broadcast to acc's shape): IEEE
// additions in f64, wrapping additions in i32.
void sum_accumulate(npu_utils::nd::Array<double>& acc, const npu_utils::nd::View<double>& x);
void sum_accumulate(npu_utils::nd::Array<std::int32_t>& acc,
                    const npu_utils::nd::View<std::int32_t>& x);
// acc += c for every element (a zero-dimensional addend).
void add_scalar_in_place(npu_utils::nd::Array<double>& acc, double c);
void add_scalar_in_place(npu_utils::nd::Array<std::int32_t>& acc, std::int32_t c);

}  // namespace npu_alu
