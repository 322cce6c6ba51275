// The conversion maps over the map frame.
#include "npu-alu/src/kernels/conversion_maps.h"

#include <bit>

#include "npu-alu/src/bf16_conversion.h"
#include "npu-alu/src/float_conversion.h"
#include "npu-alu/src/kernels/requantize_maps.h"
#include "npu-utils/src/ndarray/map.h"

namespace npu_alu {

namespace nd = npu_utils::nd;
using npu_utils::bf16;

template <typename T>
nd::Array<std::int32_t> abs_diff_zero_point(const nd::View<T>& values, std::int32_t zero_point) {
  return nd::map(values, [zero_point](T q) {
    const std::uint32_t d =
        static_cast<std::uint32_t>(std::int32_t{q}) - static_cast<std::uint32_t>(zero_point);
    // |d| in 32 bits: the minimum stays itself.
    const std::uint32_t magnitude = static_cast<std::int32_t>(d) < 0 ? 0u - d : d;
    return static_cast<std::int32_t>(magnitude);
  });
}

template nd::Array<std::int32_t> abs_diff_zero_point<std::uint8_t>(const nd::View<std::uint8_t>&,
                                                                   std::int32_t);
template nd::Array<std::int32_t> abs_diff_zero_point<std::int8_t>(const nd::View<std::int8_t>&,
                                                                  std::int32_t);

nd::Array<std::int32_t> widen_i4_to_i32(const nd::View<npu_utils::i4>& values) {
  return nd::map(values, [](npu_utils::i4 x) { return x.to_i32(); });
}

nd::Array<float> widen_bf16_to_f32(const nd::View<bf16>& values) {
  return nd::map(values, [](bf16 x) { return x.to_f32(); });
}

nd::Array<float> widen_f8_e4_to_f32(const nd::View<npu_utils::f8_e4>& values) {
  return nd::map(values, [](npu_utils::f8_e4 x) { return x.to_f32(); });
}

nd::Array<float> widen_f8_e5_to_f32(const nd::View<npu_utils::f8_e5>& values) {
  return nd::map(values, [](npu_utils::f8_e5 x) { return x.to_f32(); });
}

nd::Array<double> widen_f32_to_f64(const nd::View<float>& values) {
  return nd::map(values, [](float x) { return static_cast<double>(x); });
}

nd::Array<float> widen_bf16_to_f32_canonical(const nd::View<bf16>& values) {
  return nd::map(values, [](bf16 x) { return bf16_to_f32_normalized(x.to_bits()); });
}

nd::Array<float> narrow_f64_to_f32(const nd::View<double>& values) {
  return nd::map(values, [](double x) { return static_cast<float>(x); });
}

nd::Array<bf16> narrow_f64_to_bf16(const nd::View<double>& values) {
  return nd::map(values, [](double x) { return bf16::from_f64(x); });
}

nd::Array<bf16> narrow_f32_to_bf16(const nd::View<float>& values) {
  return nd::map(values, [](float x) { return bf16::from_f32(x); });
}

nd::Array<bf16> f32_to_bf16_bits_map(const nd::View<float>& values) {
  return nd::map(values, [](float x) { return bf16::from_bits(f32_to_bf16_bits(x)); });
}

nd::Array<std::int8_t> quantize_to_i8(const nd::View<float>& values, double scale,
                                      std::int32_t zero_point) {
  const float reciprocal = 1.0f / static_cast<float>(scale);
  return nd::map(values, [reciprocal, zero_point](float x) {
    const std::int32_t q =
        add_offset_saturating(f32_to_fixed_point(x * reciprocal, 31), zero_point);
    return static_cast<std::int8_t>(q < -128 ? -128 : q > 127 ? 127 : q);
  });
}

}  // namespace npu_alu
