// Scalar activation formulas, in the order of operations that fixes their
// results bit for bit.
#include "npu-alu/src/element_functions.h"

#include <cmath>

namespace npu_alu {

double sigmoid(double x) {
  const double e = std::exp(x);
  const double s = e / (e + 1.0);
  if (std::isnan(s)) return std::copysign(1.0, x);
  return s;
}

double silu(double x) {
  return sigmoid(x) * x;
}

double softplus(double x) {
  return std::log(std::exp(x) + 1.0);
}

double tanh(double x) {
  const double t = std::exp(x + x);
  // Past exp's range the quotient would be inf / inf; the value is 1.
  if (std::isinf(t)) return 1.0;
  return (t - 1.0) / (t + 1.0);
}

double erf(double x) {
  return std::erf(x);
}

float erf(float x) {
  return static_cast<float>(std::erf(static_cast<double>(x)));
}

double gelu(double x) {
  const double half_x = 0.5 * x;
  return (std::erf(x * 0.7071067811865476) + 1.0) * half_x;
}

float gelu(float x) {
  const float half_x = 0.5f * x;
  const float u = x * 0.70710677f;
  const float v = static_cast<float>(std::erf(static_cast<double>(u)));
  return (v + 1.0f) * half_x;
}

npu_utils::bf16 gelu(npu_utils::bf16 x) {
  return npu_utils::bf16::from_f32(gelu(x.to_f32()));
}

double elu(double x, float alpha) {
  if (x < 0.0) return (std::exp(x) - 1.0) * static_cast<double>(alpha);
  return x;
}

}  // namespace npu_alu
