// The f64 unary rules: one in-place pass per call, the rule chosen once.
#include "npu-alu/src/kernels/unary_maps.h"

#include <bit>
#include <cmath>

#include "npu-alu/src/element_functions.h"
#include "npu-alu/src/unary_values.h"
#include "npu-utils/src/ndarray/map.h"
#include "npu-utils/src/ndarray/map_zip.h"
#include "npu-utils/src/numbers/bf16.h"

namespace npu_alu {

namespace nd = npu_utils::nd;

namespace {

double bf16_gelu(double x) {
  return gelu(npu_utils::bf16::from_f64(x)).to_f64();
}

// Clearing the sign bit turns -0.0 into 0.0 and leaves all other bits alone, including a NaN's
// payload.
double magnitude(double x) {
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) & 0x7FFF'FFFF'FFFF'FFFFull);
}

// Calls `use(f)` with the rule's f64 function, chosen once for a whole pass.
template <typename Use>
void with_rule(UnaryRule rule, float alpha, Use&& use) {
  // Each call to use is compiled for the function it receives, so the switch runs once per pass
  // and not per element. There is no default: a value outside the enumerators calls nothing.
  switch (rule) {
    case UnaryRule::Sigmoid:
      return use([](double x) { return sigmoid(x); });
    case UnaryRule::Softplus:
      return use([](double x) { return softplus(x); });
    case UnaryRule::Gelu:
      return use([](double x) { return gelu(x); });
    case UnaryRule::Sin:
      return use([](double x) { return std::sin(x); });
    case UnaryRule::Cos:
      return use([](double x) { return std::cos(x); });
    case UnaryRule::Tanh:
      return use([](double x) { return tanh(x); });
    case UnaryRule::Exp:
      return use([](double x) { return std::exp(x); });
    case UnaryRule::Log:
      return use([](double x) { return std::log(x); });
    case UnaryRule::Erf:
      return use([](double x) { return erf(x); });
    case UnaryRule::Elu:
      return use([alpha](double x) { return elu(x, alpha); });
    case UnaryRule::Sqrt:
      return use([](double x) { return std::sqrt(x); });
    case UnaryRule::Silu:
      return use([](double x) { return silu(x); });
    case UnaryRule::Abs:
      return use(magnitude);
    case UnaryRule::Bf16Gelu:
      return use(bf16_gelu);
  }
}

}  // namespace

double unary_value(double x, UnaryRule rule, float alpha) {
  double y = x;
  // The lambda is generic because with_rule hands over a different function type from case to
  // case.
  with_rule(rule, alpha, [&](auto f) { y = f(x); });
  return y;
}

void activation_map_in_place(nd::Array<double>& values, UnaryRule rule, float alpha) {
  with_rule(rule, alpha, [&](auto f) { nd::map_inplace(values, f); });
}

void activation_map_floats(std::span<float> values, UnaryRule rule, float alpha) {
  // Rules with a vector form handle the whole span here and return; the rest take the f64 path
  // below.
  if (unary_rule_in_vectors(rule)) return unary_floats_in_place(values, rule, alpha);
  with_rule(rule, alpha, [&](auto f) {
    // The rule runs entirely in f64, and the cast back is the only rounding to float.
    for (float& x : values) x = static_cast<float>(f(static_cast<double>(x)));
  });
}

void leaky_relu(nd::Array<double>& values, double alpha) {
  nd::map_inplace(values, [alpha](double x) {
    // The comparison is false for NaN, which therefore takes alpha, and true for -0.0, which keeps
    // its sign through the factor 1.0.
    const double factor = 0.0 <= x ? 1.0 : alpha;
    return x * factor;
  });
}

void leaky_relu_floats(std::span<const float> in, float alpha, std::span<float> out) {
  // __restrict promises the compiler that the two runs do not overlap, so unlike the in-place maps
  // this one must be given separate memory.
  const float* __restrict x = in.data();
  float* __restrict y = out.data();
  // The length comes from in alone, so a shorter out would be written past its end.
  for (std::size_t k = 0; k < in.size(); ++k) y[k] = 0.0f <= x[k] ? x[k] : x[k] * alpha;
}

void sum_accumulate(nd::Array<double>& acc, const nd::View<double>& x) {
  nd::zip_for_each(acc.view_mut(), x, [](double& a, double b) { a = a + b; });
}

void sum_accumulate(nd::Array<std::int32_t>& acc, const nd::View<std::int32_t>& x) {
  nd::zip_for_each(acc.view_mut(), x, [](std::int32_t& a, std::int32_t b) {
    // The addition goes through unsigned because signed overflow is undefined: 2147483647 + 1
    // wraps to -2147483648.
    a = static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
  });
}

void add_scalar_in_place(nd::Array<double>& acc, double c) {
  nd::map_inplace(acc, [c](double a) { return a + c; });
}

void add_scalar_in_place(nd::Array<std::int32_t>& acc, std::int32_t c) {
  nd::map_inplace(acc, [c](std::int32_t a) {
    // This wraps through unsigned as in sum_accumulate, so adding a scalar equals adding an array
    // filled with it.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(c));
  });
}

}  // namespace npu_alu
