// Quantisation and dequantisation of single values (see quantize.h).
#include "npu-utils/src/numbers/quantize.h"

#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "npu-utils/src/invariant.h"
#include "npu-utils/src/numbers/saturating_cast.h"
#include "npu-utils/src/printed.h"

namespace npu_utils {
namespace {

void require_valid_scale(double scale) {
  if (!is_valid_scale(scale)) invariant_failed("abnormal scale: " + display_f64(scale));
}

// The code of `value` in the range [qmin, qmax] of an integer type.
std::int32_t quantize_code(double value, std::int32_t zero_point, double scale, std::int32_t qmin,
                           std::int32_t qmax) {
  require_valid_scale(scale);
  if (value == std::numeric_limits<double>::infinity()) return qmax;
  if (value == -std::numeric_limits<double>::infinity()) return qmin;
  const std::int32_t r = saturating_cast<std::int32_t>(std::round(value / scale));
  // Saturating addition: the exact sum fits in 64 bits.
  const std::int64_t sum = std::int64_t{zero_point} + r;
  const std::int64_t q = sum < qmin ? qmin : (sum > qmax ? qmax : sum);
  return static_cast<std::int32_t>(q);
}

template <typename Int>
Int quantize_int(double value, std::int32_t zero_point, double scale) {
  using L = std::numeric_limits<Int>;
  return static_cast<Int>(quantize_code(value, zero_point, scale, L::min(), L::max()));
}

// q - zero_point in 32-bit two's-complement arithmetic.
std::int32_t wrapping_difference(std::int32_t q, std::int32_t zero_point) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(q) -
                                   static_cast<std::uint32_t>(zero_point));
}

double dequantize_wrapping(std::int32_t q, std::int32_t zero_point, double scale) {
  require_valid_scale(scale);
  return static_cast<double>(wrapping_difference(q, zero_point)) * scale;
}

}  // namespace

bool is_valid_scale(double scale) {
  return scale != 0.0 && std::fabs(scale) < std::numeric_limits<double>::infinity();
}

template <>
i4 quantize<i4>(double value, std::int32_t zero_point, double scale) {
  return i4::saturating_from_i32(quantize_code(value, zero_point, scale, -8, 7));
}
template <>
std::int8_t quantize<std::int8_t>(double value, std::int32_t zero_point, double scale) {
  return quantize_int<std::int8_t>(value, zero_point, scale);
}
template <>
std::uint8_t quantize<std::uint8_t>(double value, std::int32_t zero_point, double scale) {
  return quantize_int<std::uint8_t>(value, zero_point, scale);
}
template <>
std::int16_t quantize<std::int16_t>(double value, std::int32_t zero_point, double scale) {
  return quantize_int<std::int16_t>(value, zero_point, scale);
}
template <>
std::int32_t quantize<std::int32_t>(double value, std::int32_t zero_point, double scale) {
  return quantize_int<std::int32_t>(value, zero_point, scale);
}
template <>
std::int64_t quantize<std::int64_t>(double value, std::int32_t, double) {
  return round_half_away_to<std::int64_t>(value);
}
template <>
double quantize<double>(double value, std::int32_t, double) {
  return value;
}
template <>
float quantize<float>(double value, std::int32_t, double) {
  return static_cast<float>(value);
}
template <>
bf16 quantize<bf16>(double value, std::int32_t, double) {
  return bf16::from_f64(value);
}
template <>
f16 quantize<f16>(double value, std::int32_t, double) {
  return f16::from_f64(value);
}

template <>
double dequantize<i4>(i4 q, std::int32_t zero_point, double scale) {
  return dequantize_wrapping(q.to_i32(), zero_point, scale);
}
template <>
double dequantize<std::int8_t>(std::int8_t q, std::int32_t zero_point, double scale) {
  return dequantize_wrapping(q, zero_point, scale);
}
template <>
double dequantize<std::int16_t>(std::int16_t q, std::int32_t zero_point, double scale) {
  return dequantize_wrapping(q, zero_point, scale);
}
template <>
double dequantize<std::int32_t>(std::int32_t q, std::int32_t zero_point, double scale) {
  return dequantize_wrapping(q, zero_point, scale);
}
template <>
double dequantize<std::uint8_t>(std::uint8_t q, std::int32_t zero_point, double scale) {
  require_valid_scale(scale);
  const std::int64_t difference = std::int64_t{q} - zero_point;
  if (difference > std::numeric_limits<std::int32_t>::max()) {
    invariant_failed(
        fmt::format("u8 code {} minus zero point {} leaves the 32-bit range", q, zero_point));
  }
  return static_cast<double>(difference) * scale;
}

}  // namespace npu_utils
