// The IEEE binary16 half-precision value type `f16`: conversions that round
// once to nearest-even from f32 or f64, exact widening, IEEE comparisons and
// arithmetic carried out in f32 (exact enough that each result is rounded once).
#pragma once

#include <bit>
#include <compare>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "npu-utils/src/numbers/float_rounding.h"
#include "npu-utils/src/numbers/half_arithmetic.h"
#include "npu-utils/src/printed.h"

namespace npu_utils {

namespace detail {
using Binary16 = BinaryFormat<5, 10>;
}  // namespace detail

// Two bytes holding a binary16 pattern. Trivially copyable, so arrays of it
// are copied bit for bit. Equality and ordering are IEEE value comparisons,
// as for `float` (NaN is unequal to itself, -0 equals +0); compare `to_bits()`
// for bit identity.
class f16 : public HalfArithmetic<f16> {
 public:
  constexpr f16() = default;

  static constexpr f16 from_bits(std::uint16_t bits) { return f16(bits); }
  constexpr std::uint16_t to_bits() const { return bits_; }

  // Nearest value, ties to even, rounded straight from the argument's format
  // (an f64 is never rounded through f32 first). Overflow gives infinity.
  static constexpr f16 from_f64(double v) {
    return f16(static_cast<std::uint16_t>(
        detail::narrow_ieee<detail::Binary64, detail::Binary16>(std::bit_cast<std::uint64_t>(v))));
  }
  static constexpr f16 from_f32(float v) {
    return f16(static_cast<std::uint16_t>(
        detail::narrow_ieee<detail::Binary32, detail::Binary16>(std::bit_cast<std::uint32_t>(v))));
  }

  // Exact; a NaN keeps its sign and payload and becomes quiet.
  constexpr float to_f32() const {
    const std::uint32_t sign = std::uint32_t{bits_ & 0x8000u} << 16;
    const std::uint32_t exp_field = (bits_ >> 10) & 0x1Fu;
    std::uint32_t frac = bits_ & 0x3FFu;
    if (exp_field == 0x1F) {
      const std::uint32_t quiet = frac != 0 ? 0x00400000u : 0;
      return std::bit_cast<float>(sign | 0x7F800000u | quiet | (frac << 13));
    }
    if (exp_field == 0) {
      if (frac == 0) return std::bit_cast<float>(sign);
      // Subnormal: frac x 2^-24; normalise so the leading one is implicit.
      const int lead = std::bit_width(frac) - 1;
      frac = (frac << (10 - lead)) & 0x3FFu;
      const std::uint32_t f32_exp = static_cast<std::uint32_t>(lead - 24 + 127);
      return std::bit_cast<float>(sign | (f32_exp << 23) | (frac << 13));
    }
    return std::bit_cast<float>(sign | ((exp_field - 15 + 127) << 23) | (frac << 13));
  }
  constexpr double to_f64() const { return static_cast<double>(to_f32()); }

  constexpr bool is_nan() const { return (bits_ & 0x7FFFu) > 0x7C00u; }
  constexpr bool is_infinite() const { return (bits_ & 0x7FFFu) == 0x7C00u; }
  constexpr bool is_finite() const { return (bits_ & 0x7C00u) != 0x7C00u; }
  constexpr bool is_sign_negative() const { return (bits_ & 0x8000u) != 0; }

  static constexpr f16 zero() { return f16(0x0000); }
  static constexpr f16 one() { return f16(0x3C00); }
  static constexpr f16 infinity() { return f16(0x7C00); }
  static constexpr f16 neg_infinity() { return f16(0xFC00); }
  static constexpr f16 nan() { return f16(0x7E00); }
  static constexpr f16 max_value() { return f16(0x7BFF); }     // 65504
  static constexpr f16 min_value() { return f16(0xFBFF); }     // -65504
  static constexpr f16 min_positive() { return f16(0x0400); }  // 2^-14
  static constexpr f16 epsilon() { return f16(0x1400); }       // 2^-10

  constexpr f16 operator-() const { return f16(static_cast<std::uint16_t>(bits_ ^ 0x8000u)); }

 private:
  explicit constexpr f16(std::uint16_t bits) : bits_(bits) {}
  std::uint16_t bits_ = 0;
};

static_assert(sizeof(f16) == 2 && alignof(f16) == 2);
static_assert(std::is_trivially_copyable_v<f16>);

}  // namespace npu_utils

template <>
struct fmt::formatter<npu_utils::f16> : npu_utils::HalfFormatter<npu_utils::f16> {};

template <>
class std::numeric_limits<npu_utils::f16> {
 public:
  static constexpr bool is_specialized = true;
  static constexpr bool is_signed = true;
  static constexpr bool is_integer = false;
  static constexpr bool is_exact = false;
  static constexpr bool has_infinity = true;
  static constexpr bool has_quiet_NaN = true;
  static constexpr bool is_iec559 = true;
  static constexpr int digits = 11;
  static constexpr int radix = 2;
  static constexpr int min_exponent = -13;
  static constexpr int max_exponent = 16;
  static constexpr npu_utils::f16 min() { return npu_utils::f16::min_positive(); }
  static constexpr npu_utils::f16 lowest() { return npu_utils::f16::min_value(); }
  static constexpr npu_utils::f16 max() { return npu_utils::f16::max_value(); }
  static constexpr npu_utils::f16 epsilon() { return npu_utils::f16::epsilon(); }
  static constexpr npu_utils::f16 infinity() { return npu_utils::f16::infinity(); }
  static constexpr npu_utils::f16 quiet_NaN() { return npu_utils::f16::nan(); }
  static constexpr npu_utils::f16 denorm_min() { return npu_utils::f16::from_bits(0x0001); }
};
