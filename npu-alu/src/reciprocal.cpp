// Newton-Raphson reciprocal and inverse square root in fixed point, and their
// paths through the device's floating-point units.
#include "npu-alu/src/reciprocal.h"

#include <bit>
#include <limits>

#include "npu-alu/src/fixed_point.h"
#include "npu-alu/src/float_conversion.h"
#include "npu-alu/src/units/divide_sqrt_unit.h"
#include "npu-alu/src/wrapping.h"
#include "npu-utils/src/invariant.h"

namespace npu_alu {

namespace {

// One itself does not fit in Q0.31, so a result of 1.0 is given as this maximum.
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();

// Shifting the unsigned pattern drops the bits pushed past bit 31 without signed overflow. n must
// stay below 32.
std::int32_t wrapping_shl(std::int32_t a, std::uint32_t n) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) << n);
}

// Negating in unsigned arithmetic gives 2^31 for the i32 minimum, whose magnitude has no signed
// form.
std::uint32_t magnitude(std::int32_t x) {
  return x < 0 ? 0u - static_cast<std::uint32_t>(x) : static_cast<std::uint32_t>(x);
}

float unit_divide(float a, float b) {
  return std::bit_cast<float>(
      fp32_divide_model(std::bit_cast<std::uint32_t>(a), std::bit_cast<std::uint32_t>(b)));
}
float unit_sqrt(float a) {
  return std::bit_cast<float>(fp32_sqrt_model(std::bit_cast<std::uint32_t>(a)));
}

// Steps 1-4 of the inverse square root: the checks and the normalisation of
// the input into [2^27, 2^29) with the matching shift.
struct Normalised {
  std::int32_t input;
  std::int32_t shift;
};
// Scales by factors of four, since each one changes 1 / sqrt by exactly two, one step of the
// shift. Callers handle 0 and 1 first; a 0 would stay 0 and stop at the lower-bound assertion.
Normalised normalise_for_inv_sqrt(std::int32_t input) {
  NPU_ASSERT(input >= 0);
  std::int32_t shift = 11;
  if (input >= (1 << 29)) {
    input /= 4;
    shift = 12;
  }
  // Input 4 has 29 leading zeros: pairs = 28 / 2 - 1 = 13, the input becomes 4 x 2^26 = 2^28 and
  // the shift 11 - 13 = -2. An input already in range has 3 or 4 leading zeros and gives 0 pairs.
  const int pairs = (std::countl_zero(static_cast<std::uint32_t>(input)) - 1) / 2 - 1;
  shift -= pairs;
  input = wrapping_shl(input, static_cast<std::uint32_t>(2 * pairs));
  NPU_ASSERT(input >= 1 << 27);
  NPU_ASSERT(input < 1 << 29);
  return {input, shift};
}

// Steps 7-9: times sqrt(2)/2, and a negative shift folded into the multiplier.
InvSqrtMultiplier finish_inv_sqrt(std::int32_t x, std::int32_t shift, std::int32_t reverse_shift) {
  // The normalised input is v x 2^29, so its inverse root carries 2^-14.5: 2^-3 comes from reading
  // Q3.28 as Q0.31, 2^-11 from the starting shift, and this factor supplies the last 2^-0.5.
  x = saturating_rounding_doubling_high_mul(x, 1518500250);
  // Inputs 2 to 31 arrive with shift -1 or -2. For input 4, x is about 2^28 and becomes about
  // 2^30, which is 0.5 in Q0.31.
  if (shift < 0) {
    x = wrapping_shl(x, static_cast<std::uint32_t>(-shift));
    shift = 0;
  }
  return {x, shift * reverse_shift};
}

}  // namespace

npu_utils::Result<FixedPointReciprocal> fixed_point_reciprocal(std::int32_t x,
                                                               std::int32_t x_integer_digits) {
  // Besides having no reciprocal, zero has 32 leading zeros, too many for the shift below.
  if (x == 0) return npu_utils::fail("x should be nonzero");
  const std::uint32_t a = magnitude(x);
  const int headroom = std::countl_zero(a);
  // For x = 3 with 31 integer digits, headroom is 30 and this is 1; the mantissa comes out near
  // 2/3, and 2/3 x 2^-1 = 1/3.
  const std::int32_t num_bits_over_unit = x_integer_digits - headroom;
  const std::uint32_t normalised = a << headroom;
  // The halved value fits i32 and, read as Q0.31, is a d in [0.5, 1).
  const auto half_denominator = static_cast<std::int32_t>(normalised >> 1);
  // Newton-Raphson in Q2.29 from 48/17 - 32/17 x half_denominator.
  constexpr std::int32_t kConstant48Over17 = 1515870810;
  constexpr std::int32_t kConstantNeg32Over17 = -1010580540;
  constexpr std::int32_t kOne = 1 << 29;
  std::int32_t y = wrapping_add(kConstant48Over17, saturating_rounding_doubling_high_mul(
                                                       half_denominator, kConstantNeg32Over17));
  // Each step is y += y(1 - d y). The product of two Q2.29 values has four integer bits, so w
  // returns to two before the addition.
  for (int i = 0; i < 3; ++i) {
    const std::int32_t t = saturating_rounding_doubling_high_mul(half_denominator, y);
    const std::int32_t u = wrapping_sub(kOne, t);
    const std::int32_t w = saturating_rounding_doubling_high_mul(y, u);
    y = wrapping_add(y, rescale_integer_bits(w, 4, 2));
  }
  // y is near 1 / d. Taking its Q2.29 bits as Q1.30 halves it to 1 / (2d), the Q0.31 mantissa that
  // matches num_bits_over_unit.
  const std::int32_t r = rescale_integer_bits(y, 1, 0);
  return FixedPointReciprocal{x > 0 ? r : wrapping_sub(0, r), num_bits_over_unit};
}

npu_utils::Result<FixedPointReciprocal> hw_fixed_point_reciprocal(std::int32_t x,
                                                                  std::int32_t x_integer_digits) {
  if (x == 0) return npu_utils::fail("x should be nonzero");
  const std::int32_t a = x == kInt32Min ? kInt32Min : (x < 0 ? -x : x);
  const std::int32_t num_bits_over_unit = x_integer_digits - std::countl_zero(magnitude(x));
  // Checked before num_bits_over_unit is used as a shift count below.
  if (num_bits_over_unit < 0 || num_bits_over_unit > 31) {
    return npu_utils::fail("num_bits_over_unit({}) should be within 0..=31", num_bits_over_unit);
  }
  // The conversion's own condition, as a value (x_integer_digits >= 0 here).
  if (x_integer_digits >= 32) return npu_utils::fail("assertion failed: integer_width < 32");
  const float f = fixed_point_to_f32(a, static_cast<std::uint32_t>(x_integer_digits));
  const float q = unit_divide(1.0f, f);
  std::int32_t t =
      wrapping_shl(f32_to_fixed_point(q, 0), static_cast<std::uint32_t>(num_bits_over_unit));
  // An exact power of two lands on 2^31 and wraps: 2^30 with 2 integer digits is 2.0, its quotient
  // 0.5 is 2^30, and the shift by 1 gives kInt32Min.
  if (t == kInt32Min) t = kInt32Max;
  return FixedPointReciprocal{x > 0 ? t : wrapping_sub(0, t), num_bits_over_unit};
}

InvSqrtMultiplier inv_sqrt_quantized_multiplier(std::int32_t input, std::int32_t reverse_shift) {
  // Must precede the next test, which a negative input would also meet.
  NPU_ASSERT(input >= 0);
  if (input <= 1) return {kInt32Max, 0};
  const Normalised n = normalise_for_inv_sqrt(input);
  // Q3.28: one is 2^28, three halves 402653184.
  const std::int32_t half_input = rounding_divide_by_power_of_two(n.input >> 1, 1);
  std::int32_t x = 1 << 28;
  // Each step is x = 1.5 x - (v / 2) x^3. Integer digits add up under multiplication, hence the
  // rescales from 9 and from 6 back to 3.
  for (int i = 0; i < 5; ++i) {
    const std::int32_t x3 = rescale_integer_bits(
        saturating_rounding_doubling_high_mul(saturating_rounding_doubling_high_mul(x, x), x), 9,
        3);
    x = rescale_integer_bits(wrapping_sub(saturating_rounding_doubling_high_mul(402653184, x),
                                          saturating_rounding_doubling_high_mul(half_input, x3)),
                             6, 3);
  }
  return finish_inv_sqrt(x, n.shift, reverse_shift);
}

InvSqrtMultiplier hw_inv_sqrt_quantized_multiplier(std::int32_t input, std::int32_t reverse_shift) {
  NPU_ASSERT(input >= 0);
  if (input <= 1) return {kInt32Max, 0};
  const Normalised n = normalise_for_inv_sqrt(input);
  // The same v in [0.25, 1) as in the iterative form, so its inverse root lies between 1 and 2 and
  // fits Q3.28.
  const float f = fixed_point_to_f32(n.input >> 1, 3);
  const float q = unit_divide(1.0f, unit_sqrt(f));
  return finish_inv_sqrt(f32_to_fixed_point(q, 3), n.shift, reverse_shift);
}

}  // namespace npu_alu
