// The float element steps over the map frame.
#include "npu-alu/src/kernels/float_maps.h"

#include <bit>
#include <cmath>

#include "npu-utils/src/ndarray/map.h"

namespace npu_alu {

namespace nd = npu_utils::nd;
using npu_utils::bf16;

nd::Array<float> square_to_f32(const nd::View<double>& values) {
  return nd::map(values, [](double x) {
    const auto y = static_cast<float>(x);
    return y * y;
  });
}

nd::Array<double> sqrt_to_f64(const nd::View<float>& values) {
  return nd::map(values, [](float y) { return static_cast<double>(std::sqrt(y)); });
}

nd::Array<float> square_f32(const nd::View<float>& values) {
  return nd::map(values, [](float x) { return x * x; });
}

nd::Array<float> sqrt_f32(const nd::View<float>& values) {
  return nd::map(values, [](float x) { return std::sqrt(x); });
}

nd::Array<float> abs_f32(const nd::View<float>& values) {
  return nd::map(values, [](float x) {
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(x) & 0x7FFFFFFFu);
  });
}

nd::Array<float> divide_by_count(const nd::View<float>& values, float count) {
  return nd::map(values, [count](float x) { return x / count; });
}

nd::Array<float> divide_by_count(const nd::View<float>& values, std::uint64_t count) {
  return divide_by_count(values, static_cast<float>(count));
}

nd::Array<float> square_divide_by_count(const nd::View<float>& values, float count) {
  return nd::map(values, [count](float x) {
    const float s = x * x;
    return s / count;
  });
}

nd::Array<float> add_epsilon_sqrt(const nd::View<float>& values, float epsilon) {
  return nd::map(values, [epsilon](float v) {
    const float t = v + epsilon;
    return std::sqrt(t);
  });
}

nd::Array<double> add_epsilon_sqrt(const nd::View<double>& values, float epsilon) {
  const double e = epsilon;
  return nd::map(values, [e](double v) {
    const double t = v + e;
    return std::sqrt(t);
  });
}

nd::Array<bf16> add_epsilon_sqrt(const nd::View<bf16>& values, float epsilon) {
  const float e = bf16::from_f32(epsilon).to_f32();
  return nd::map(values, [e](bf16 v) {
    const float t = bf16::from_f32(v.to_f32() + e).to_f32();
    return bf16::from_f32(std::sqrt(t));
  });
}

nd::Array<float> scale_by_beta(const nd::View<float>& values, float beta) {
  return nd::map(values, [beta](float x) { return x * beta; });
}

nd::Array<float> exponential(const nd::View<float>& values) {
  return nd::map(values, [](float x) { return std::exp(x); });
}

nd::Array<float> scaled_exponential(const nd::View<float>& values, float beta) {
  return nd::map(values, [beta](float x) {
    const float p = x * beta;
    return std::exp(p);
  });
}

nd::Array<float> scaled_exponential(const nd::View<bf16>& values, float beta) {
  return nd::map(values, [beta](bf16 x) {
    const float p = x.to_f32() * beta;
    return std::exp(p);
  });
}

}  // namespace npu_alu
