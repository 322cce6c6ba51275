// Fixed-point to float rounding per chip generation, its inverse, the second
// generation's canonical floats, and the exponential and divide entry points.
#include "npu-alu/src/float_conversion.h"

#include <bit>
#include <cmath>
#include <limits>

#include "npu-alu/src/units/exp_unit.h"
#include "npu-alu/src/units/rounded_divide_unit.h"
#include "npu-utils/src/invariant.h"

namespace npu_alu {

std::int32_t f32_to_fixed_point(float x, std::uint32_t integer_width) {
  NPU_ASSERT(integer_width < 32);
  if (std::isnan(x)) {
    return std::signbit(x) ? std::numeric_limits<std::int32_t>::min()
                           : std::numeric_limits<std::int32_t>::max();
  }
  // Exact: a power-of-two scaling of a widened f32 stays within f64.
  const double v =
      std::round(std::ldexp(static_cast<double>(x), 31 - static_cast<int>(integer_width)));
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

float fixed_point_to_f32(std::int32_t x, std::uint32_t integer_width) {
  NPU_ASSERT(integer_width < 32);
  return fixed_point_to_f32(x, integer_width, current_architecture_kind());
}

float fixed_point_to_f32(std::int32_t x, std::uint32_t integer_width, ArchitectureKind kind) {
  NPU_ASSERT(integer_width < 32);
  const std::uint32_t sign = static_cast<std::uint32_t>(x) & 0x80000000u;
  const std::uint32_t m =
      x < 0 ? 0u - static_cast<std::uint32_t>(x) : static_cast<std::uint32_t>(x);
  // Normalise so that the highest set bit of an ordinary m lands on bit 30.
  const int i = (m == 0 || m == 0x80000000u) ? 31 : std::countl_zero(m) - 1;
  const std::uint32_t r = m << i;
  std::uint32_t k = (r >> 7) & 0xFFFFFF;
  const bool bit6 = ((r >> 6) & 1) != 0;
  if (kind == ArchitectureKind::Corvanta) {
    if (bit6 && (((r >> 7) & 1) != 0 || (r & 0x3F) != 0)) ++k;  // nearest, ties to even
  } else if (bit6 && ((r >> 5) & 1) != 0) {
    ++k;  // only a discarded part of at least three quarters rounds up
  }
  std::uint32_t exp = 0;
  const auto width = static_cast<std::int32_t>(integer_width);
  if (x == std::numeric_limits<std::int32_t>::min()) {
    exp = static_cast<std::uint32_t>(width + 127);
  } else if (x != 0) {
    exp = static_cast<std::uint32_t>(width - i + 126 + (k >> 24 != 0 ? 1 : 0));
  }
  return std::bit_cast<float>(sign | (exp & 0xFF) << 23 | (k & 0x7FFFFF));
}

float canonicalize_f32(float x) {
  return canonicalize_f32(x, current_architecture_kind());
}

float hw_exp(float x) {
  return std::bit_cast<float>(fp32_exp_model(std::bit_cast<std::uint32_t>(x)));
}

float hw_fp_divide(float a, float b) {
  return std::bit_cast<float>(
      fp32_divide_rne_model(std::bit_cast<std::uint32_t>(a), std::bit_cast<std::uint32_t>(b)));
}

}  // namespace npu_alu
