// Conversions between the device's fixed-point and single-precision values,
// with the rounding each chip generation applies, the second generation's
// normalisation of float results, and the host entry points into the
// exponential and rounded-divide unit models.
#pragma once

#include <bit>
#include <cstdint>

#include "npu-alu/src/architecture.h"

namespace npu_alu {

// round(x x 2^(31 - integer_width)) with halves away from zero, saturated to
// i32 (infinities included); a NaN gives 2^31 - 1 or -2^31 by its sign bit.
// Stops with "assertion failed: integer_width < 32" for a width of 32 or more.
std::int32_t f32_to_fixed_point(float x, std::uint32_t integer_width);

// x / 2^(31 - integer_width) as an f32. The second chip generation (kind 1)
// rounds to nearest, ties to even; the others round up only when the
// discarded part is at least three quarters of a unit in the last place.
// Never subnormal, infinite or NaN. Stops as `f32_to_fixed_point` does for a
// width of 32 or more. The first form reads the configured chip kind.
float fixed_point_to_f32(std::int32_t x, std::uint32_t integer_width);
float fixed_point_to_f32(std::int32_t x, std::uint32_t integer_width, ArchitectureKind kind);

// On the second chip generation a subnormal becomes the zero of its sign and
// every NaN becomes 0x7FC00000; everything else, and everything on the other
// kinds, is returned unchanged. The first form reads the configured chip kind.
float canonicalize_f32(float x);
// Inline: the vector-engine models call it on every operand and result.
inline float canonicalize_f32(float x, ArchitectureKind kind) {
  if (kind != ArchitectureKind::Corvanta) return x;
  const auto bits = std::bit_cast<std::uint32_t>(x);
  const std::uint32_t magnitude = bits & 0x7FFFFFFFu;
  if (magnitude > 0x7F800000u) return std::bit_cast<float>(0x7FC00000u);
  if (magnitude != 0 && magnitude < 0x00800000u) return std::bit_cast<float>(bits & 0x80000000u);
  return x;
}

// The device's e^x (the exponential unit model).
float hw_exp(float x);
// The device's a / b, rounded to nearest, ties to even (the rounded-divide
// unit model: subnormal operands count as zeros, invalid operations give
// 0x7FC00000).
float hw_fp_divide(float a, float b);

}  // namespace npu_alu
