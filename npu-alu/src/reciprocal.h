// The fixed-point reciprocal and the quantised multiplier of an inverse
// square root, each in two forms: Newton-Raphson iterations in fixed point,
// and the path through the device's floating-point divide and square-root
// units that the first generation's b0 revision uses.
#pragma once

#include <cstdint>

#include "npu-utils/src/error.h"

namespace npu_alu {

// 1 / value(x) = reciprocal / 2^31 x 2^-num_bits_over_unit, the reciprocal a
// Q0.31 mantissa carrying the sign of x.
struct FixedPointReciprocal {
  std::int32_t reciprocal = 0;
  std::int32_t num_bits_over_unit = 0;
  friend bool operator==(const FixedPointReciprocal&, const FixedPointReciprocal&) = default;
};

// The reciprocal of x with `x_integer_digits` integer bits: the magnitude
// normalised into [2^31, 2^32), the estimate 48/17 - 32/17 x half of it and
// three Newton-Raphson steps in Q2.29. Fails with "x should be nonzero".
[[nodiscard]] npu_utils::Result<FixedPointReciprocal> fixed_point_reciprocal(
    std::int32_t x, std::int32_t x_integer_digits);

// The same through the divide unit: 1.0 / fixed_point_to_f32(|x|), back to
// Q0.31 and shifted left by num_bits_over_unit. Fails with "x should be
// nonzero", and for a num_bits_over_unit outside 0..31 (a value below one
// half in its format, which no caller produces) with an error naming it.
[[nodiscard]] npu_utils::Result<FixedPointReciprocal> hw_fixed_point_reciprocal(
    std::int32_t x, std::int32_t x_integer_digits);

// A quantised multiplier for 1 / sqrt(input): shift x reverse_shift is the
// returned shift. Inputs 0 and 1 give (2^31 - 1, 0); the input is normalised
// into [2^27, 2^29) and five Newton-Raphson steps run in Q3.28. Stops with
// "assertion failed: input >= 0" for a negative input.
struct InvSqrtMultiplier {
  std::int32_t multiplier = 0;
  std::int32_t shift = 0;
  friend bool operator==(const InvSqrtMultiplier&, const InvSqrtMultiplier&) = default;
};
InvSqrtMultiplier inv_sqrt_quantized_multiplier(std::int32_t input, std::int32_t reverse_shift);
// The same normalisation, then the square-root and divide units.
InvSqrtMultiplier hw_inv_sqrt_quantized_multiplier(std::int32_t input, std::int32_t reverse_shift);

}  // namespace npu_alu
