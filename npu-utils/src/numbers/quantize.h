// Affine quantisation of one element: a real x is held as the integer code q
// with x = (q - zero_point) x scale. `quantize` exists for every host element
// type (non-quantised types ignore zero point and scale), `dequantize` for
// the quantised integer types.
#pragma once

#include <cstdint>

#include "npu-utils/src/numbers/bf16.h"
#include "npu-utils/src/numbers/f16.h"
#include "npu-utils/src/numbers/i4.h"

namespace npu_utils {

// A usable scale: finite and not zero (of either sign). NaN is not valid.
bool is_valid_scale(double scale);

// Integer types: stops with "abnormal scale: {scale}" on an invalid scale;
// +inf and -inf give the largest and smallest code; otherwise the code is
// zero_point + round(value / scale) (halves away from zero, saturating,
// NaN counting as 0) clamped to the type's range.
// i64 ignores zero point and scale: round(value), saturating, NaN gives 0.
// f64 keeps the value; f32, bf16 and f16 round it to nearest, ties to even.
template <typename T>
T quantize(double value, std::int32_t zero_point, double scale);

template <>
i4 quantize<i4>(double value, std::int32_t zero_point, double scale);
template <>
std::int8_t quantize<std::int8_t>(double value, std::int32_t zero_point, double scale);
template <>
std::uint8_t quantize<std::uint8_t>(double value, std::int32_t zero_point, double scale);
template <>
std::int16_t quantize<std::int16_t>(double value, std::int32_t zero_point, double scale);
template <>
std::int32_t quantize<std::int32_t>(double value, std::int32_t zero_point, double scale);
template <>
std::int64_t quantize<std::int64_t>(double value, std::int32_t zero_point, double scale);
template <>
double quantize<double>(double value, std::int32_t zero_point, double scale);
template <>
float quantize<float>(double value, std::int32_t zero_point, double scale);
template <>
bf16 quantize<bf16>(double value, std::int32_t zero_point, double scale);
template <>
f16 quantize<f16>(double value, std::int32_t zero_point, double scale);

// (q - zero_point) x scale, the difference formed as a 32-bit integer and
// converted exactly before the one multiplication. Stops with
// "abnormal scale: {scale}" on an invalid scale. The difference wraps for
// i4, i8, i16 and i32; for u8 a difference past the i32 range (zero points
// of 255 - 2^31 or less) is a broken invariant.
template <typename T>
double dequantize(T q, std::int32_t zero_point, double scale);

template <>
double dequantize<i4>(i4 q, std::int32_t zero_point, double scale);
template <>
double dequantize<std::int8_t>(std::int8_t q, std::int32_t zero_point, double scale);
template <>
double dequantize<std::uint8_t>(std::uint8_t q, std::int32_t zero_point, double scale);
template <>
double dequantize<std::int16_t>(std::int16_t q, std::int32_t zero_point, double scale);
template <>
double dequantize<std::int32_t>(std::int32_t q, std::int32_t zero_point, double scale);

}  // namespace npu_utils
