// Affine quantisation of one element: a real x is held as the integer code q
// with x = (q - zero_point) x scale. `quantize` exists for every host element
// type (non-quantised types ignore zero point and scale), `dequantize` for
// the quantised integer types. Inline: the array helpers call them per element.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

#include "npu-utils/src/numbers/bf16.h"
#include "npu-utils/src/numbers/f16.h"
#include "npu-utils/src/numbers/i4.h"
#include "npu-utils/src/numbers/saturating_cast.h"

namespace npu_utils {

// A usable scale: finite and not zero (of either sign). NaN is not valid.
inline bool is_valid_scale(double scale) {
  return scale != 0.0 && std::fabs(scale) < std::numeric_limits<double>::infinity();
}

namespace detail {
// Stops with "abnormal scale: {scale}".
[[noreturn]] void abnormal_scale(double scale);

template <typename T>
inline constexpr bool is_quantized_int =
    std::same_as<T, i4> || std::same_as<T, std::int8_t> || std::same_as<T, std::uint8_t> ||
    std::same_as<T, std::int16_t> || std::same_as<T, std::int32_t>;

// The code of `value` in [qmin, qmax]: +-inf give the limits, otherwise
// zero_point + round(value / scale) with saturation, then clamped.
inline std::int32_t quantize_code(double value, std::int32_t zero_point, double scale,
                                  std::int32_t qmin, std::int32_t qmax) {
  if (!is_valid_scale(scale)) abnormal_scale(scale);
  if (value == std::numeric_limits<double>::infinity()) return qmax;
  if (value == -std::numeric_limits<double>::infinity()) return qmin;
  const std::int32_t r = saturating_cast<std::int32_t>(std::round(value / scale));
  // Saturating addition: the exact sum fits in 64 bits.
  const std::int64_t sum = std::int64_t{zero_point} + r;
  return static_cast<std::int32_t>(sum < qmin ? qmin : (sum > qmax ? qmax : sum));
}
}  // namespace detail

// Quantised integer types (i4, i8, u8, i16, i32): stops with
// "abnormal scale: {scale}" on an invalid scale; +inf and -inf give the
// largest and smallest code; otherwise the code is zero_point +
// round(value / scale) (halves away from zero, saturating, NaN counting as 0)
// clamped to the type's range.
// i64 ignores zero point and scale: round(value), saturating, NaN gives 0.
// f64 keeps the value; f32, bf16 and f16 round it to nearest, ties to even
// (bf16 and f16 straight from f64).
template <typename T>
T quantize(double value, std::int32_t zero_point, double scale) {
  if constexpr (std::same_as<T, i4>) {
    return i4::saturating_from_i32(detail::quantize_code(value, zero_point, scale, -8, 7));
  } else if constexpr (detail::is_quantized_int<T>) {
    using L = std::numeric_limits<T>;
    return static_cast<T>(detail::quantize_code(value, zero_point, scale, L::min(), L::max()));
  } else if constexpr (std::same_as<T, std::int64_t>) {
    return round_half_away_to<std::int64_t>(value);
  } else if constexpr (std::same_as<T, double>) {
    return value;
  } else if constexpr (std::same_as<T, float>) {
    return static_cast<float>(value);
  } else if constexpr (std::same_as<T, bf16>) {
    return bf16::from_f64(value);
  } else if constexpr (std::same_as<T, f16>) {
    return f16::from_f64(value);
  } else {
    static_assert(sizeof(T) == 0, "quantize: not a host element type with a quantisation rule");
  }
}

// (q - zero_point) x scale for i4, i8, u8, i16 and i32: the difference is
// formed exactly in 64 bits and converted exactly before the one
// multiplication, so a zero point far from the codes moves the value
// instead of wrapping it around. Stops with "abnormal scale: {scale}" on an
// invalid scale.
template <typename T>
  requires detail::is_quantized_int<T>
double dequantize(T q, std::int32_t zero_point, double scale) {
  if (!is_valid_scale(scale)) detail::abnormal_scale(scale);
  std::int64_t code = 0;
  if constexpr (std::same_as<T, i4>) {
    code = q.to_i32();
  } else {
    code = q;
  }
  return static_cast<double>(code - zero_point) * scale;
}

}  // namespace npu_utils
