// The integer core of the device's quantised arithmetic: the saturating
// rounding doubling high multiply, rounding right shifts, Q31 multipliers
// (`quantize_multiplier`) and their application, Qm.n rescales and the count
// of redundant sign bits. Inline: every quantised kernel calls them per element.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "npu-utils/src/error.h"

namespace npu_alu {

// The real multiplier x 2^(shift - 31). `multiplier` lies in [2^30, 2^31 - 1]
// for a positive real and in [-2^31, -2^30] for a negative one; (0, 0) stands
// for zero and for reals too small to represent.
struct QuantizedMultiplier {
  std::int32_t multiplier = 0;
  std::int8_t shift = 0;
  friend bool operator==(const QuantizedMultiplier&, const QuantizedMultiplier&) = default;
};

namespace detail {
// Stops with "exponent({exponent}) should be less than bit_len(32)".
[[noreturn, gnu::cold]] void shift_too_large(std::uint32_t exponent);
}  // namespace detail

// a x b / 2^31 rounded to nearest, exact halves toward positive infinity
// (2.5 gives 3, -2.5 gives -2). The one overflow, (-2^31) x (-2^31),
// saturates to 2^31 - 1.
constexpr std::int32_t saturating_rounding_doubling_high_mul(std::int32_t a, std::int32_t b) {
  if (a == std::numeric_limits<std::int32_t>::min() && a == b) {
    return std::numeric_limits<std::int32_t>::max();
  }
  const std::int64_t product = std::int64_t{a} * b;
  const std::int64_t nudge = product >= 0 ? (std::int64_t{1} << 30) : 1 - (std::int64_t{1} << 30);
  // Division truncates toward zero; with the nudge this rounds as stated.
  return static_cast<std::int32_t>((product + nudge) / (std::int64_t{1} << 31));
}

// x / 2^exponent rounded to nearest, halves away from zero. Stops with
// "exponent({}) should be less than bit_len(32)" for an exponent of 32 or more.
constexpr std::int32_t rounding_divide_by_power_of_two(std::int32_t x, std::uint32_t exponent) {
  if (exponent >= 32) detail::shift_too_large(exponent);
  const std::int32_t mask = static_cast<std::int32_t>((std::uint64_t{1} << exponent) - 1);
  const std::int32_t remainder = x & mask;
  const std::int32_t threshold = (mask >> 1) + (x < 0 ? 1 : 0);
  return (x >> exponent) + (remainder > threshold ? 1 : 0);
}

// x x 2^left, saturated to the i32 range instead of wrapping.
constexpr std::int32_t saturating_left_shift(std::int32_t x, std::uint32_t left) {
  if (x == 0) return 0;
  if (left >= 31) {
    return x > 0 ? std::numeric_limits<std::int32_t>::max()
                 : std::numeric_limits<std::int32_t>::min();
  }
  const std::int64_t shifted = std::int64_t{x} * (std::int64_t{1} << left);
  if (shifted > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  if (shifted < std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(shifted);
}

// x times multiplier x 2^(shift - 31): a saturating left shift by the positive
// part of shift, the doubling high multiply, then a rounding right shift by
// the negative part. A shift of -32 or less stops as the right shift does.
// The sign-dependent steps are masks, not branches: the kernels call it once
// per output element, on accumulators of random sign.
constexpr std::int32_t multiply_by_quantized_multiplier(std::int32_t x, std::int32_t multiplier,
                                                        std::int8_t shift) {
  const int left = shift > 0 ? shift : 0;
  const int right = shift < 0 ? -shift : 0;
  if (right >= 32) detail::shift_too_large(static_cast<std::uint32_t>(right));
  constexpr std::int64_t kLow = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kHigh = std::numeric_limits<std::int32_t>::max();
  // Saturating left shift: from 31 on every nonzero value saturates.
  std::int64_t wide = left >= 31
                          ? (x > 0 ? std::int64_t{1} << 40 : (x < 0 ? -(std::int64_t{1} << 40) : 0))
                          : std::int64_t{x} * (std::int64_t{1} << left);
  wide = wide > kHigh ? kHigh : (wide < kLow ? kLow : wide);
  // Doubling high multiply: the nudge 2^30, or 1 - 2^30 for a negative
  // product, then a division by 2^31 truncating toward zero.
  const std::int64_t product = wide * multiplier;
  const std::int64_t sign = product >> 63;
  const std::int64_t nudged =
      product + (std::int64_t{1} << 30) + (sign & (1 - (std::int64_t{1} << 31)));
  std::int64_t high = (nudged + ((nudged >> 63) & 0x7FFFFFFF)) >> 31;
  // The one overflow, (-2^31) x (-2^31), saturates.
  high = high > kHigh ? kHigh : high;
  const auto v = static_cast<std::int32_t>(high);
  // Rounding right shift, halves away from zero.
  const auto mask = static_cast<std::int32_t>((std::uint64_t{1} << right) - 1);
  const std::int32_t threshold = (mask >> 1) - (v >> 31);
  return (v >> right) + static_cast<std::int32_t>((v & mask) > threshold);
}
constexpr std::int32_t multiply_by_quantized_multiplier(std::int32_t x, QuantizedMultiplier m) {
  return multiply_by_quantized_multiplier(x, m.multiplier, m.shift);
}

// v + zero_point without wrap-around, saturated to the i32 range. Every
// kernel adds an output zero point after a rescale this way, so a value
// saturated by the rescale never turns into the type's minimum.
constexpr std::int32_t add_offset_saturating(std::int32_t v, std::int32_t zero_point) {
  const std::int64_t s = std::int64_t{v} + zero_point;
  if (s > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (s < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(s);
}

// The same over a whole array in place, with the shift decisions made once
// per call: the form for accumulator arrays. Stops before touching any
// element when the shift is -32 or less.
void multiply_by_quantized_multiplier(std::span<std::int32_t> values, QuantizedMultiplier m);

// The same per channel over rows of channels: values holds whole rows of
// multipliers.size() channels, and out[i] is values[i] with the multiplier
// and shift of its channel (i modulo the row length), eight lanes at a time
// where the host has AVX2: the form the convolution kernels rescale their
// rows of channel sums with. shifts has the row length; out has the length
// of values and may be values. Stops at the first shift of -32 or less, as
// the element form does.
void multiply_by_quantized_multiplier(std::span<const std::int32_t> values,
                                      std::span<const std::int32_t> multipliers,
                                      std::span<const std::int8_t> shifts,
                                      std::span<std::int32_t> out);

// Converts a value with `src` integer bits into one with `dst` integer bits:
// a saturating left shift when src > dst, a rounding right shift (stopping as
// `rounding_divide_by_power_of_two` does for 32 or more) when src < dst.
constexpr std::int32_t rescale_integer_bits(std::int32_t x, std::int32_t src, std::int32_t dst) {
  const std::int64_t d = std::int64_t{src} - dst;
  if (d == 0) return x;
  if (d > 0) {
    if (d >= 31)
      return x > 0 ? std::numeric_limits<std::int32_t>::max()
                   : (x < 0 ? std::numeric_limits<std::int32_t>::min() : 0);
    const std::int32_t limit = static_cast<std::int32_t>((std::int64_t{1} << (31 - d)) - 1);
    if (x > limit) return std::numeric_limits<std::int32_t>::max();
    if (x < -limit) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) << d);
  }
  // -d is at most 2^32; anything from 32 on stops in the shift.
  return rounding_divide_by_power_of_two(
      x, static_cast<std::uint32_t>(-d > 0xFFFFFFFF ? 0xFFFFFFFF : -d));
}

// The number of bits below the sign bit that equal it: 31 for 0 and -1, 0 for
// -2^31 and 2^31 - 1.
constexpr std::uint8_t count_leading_sign_bits(std::int32_t x) {
  if (x >= 0) return static_cast<std::uint8_t>(std::countl_zero(static_cast<std::uint32_t>(x)) - 1);
  if (x == std::numeric_limits<std::int32_t>::min()) return 0;
  return static_cast<std::uint8_t>(std::countl_zero(~(static_cast<std::uint32_t>(x) << 1)));
}

// The Q31 multiplier and shift of a real: real = fraction x 2^exponent with
// 0.5 <= |fraction| < 1, multiplier = round(fraction x 2^31) (halves away
// from zero), a multiplier of 2^31 becoming 2^30 with the exponent one up.
// Zero and reals below 2^-32 in magnitude give (0, 0). Fails with
// kNanFactor for NaN, "assertion failed: q <= (1 << 31)" for +infinity and with "called
// `Result::unwrap()` on an `Err` value" for -infinity and reals of magnitude
// 2^127 or more, whose shift does not fit i8.
inline constexpr std::string_view kNanFactor =
    "the scale factor is NaN (not a number): it has no fixed-point multiplier";
[[nodiscard]] npu_utils::Result<QuantizedMultiplier> try_quantize_multiplier(double real);
// The same where the caller knows the real is representable: a failure stops
// the operation with the same text.
QuantizedMultiplier quantize_multiplier(double real);

}  // namespace npu_alu
