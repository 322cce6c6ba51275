// The bfloat16 value type `bf16` (the upper half of an f32 pattern):
// conversions that round once to nearest-even from f32 or from the upper half
// of an f64, exact widening with quiet NaNs, IEEE comparisons, and arithmetic carried out in f32
// with the result rounded back to bf16.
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
using BFloat16 = BinaryFormat<8, 7>;
}  // namespace detail

// Two bytes holding a bfloat16 pattern. Trivially copyable, so arrays of it
// are copied bit for bit. Equality and ordering are IEEE value comparisons,
// as for `float` (NaN is unequal to itself, -0 equals +0); compare `to_bits()`
// for bit identity.
class bf16 : public HalfArithmetic<bf16> {
 public:
  constexpr bf16() = default;

  static constexpr bf16 from_bits(std::uint16_t bits) { return bf16(bits); }
  constexpr std::uint16_t to_bits() const { return bits_; }

  // Nearest value, ties to even, in one step from the f64 (never through
  // f32), judged on the upper 32 bits of its encoding alone: the lower 32
  // fraction bits take no part in the rounding (1 + 2^-8 + 2^-40 is taken as
  // the tie 1 + 2^-8 and gives 1.0) and only tell a NaN from an infinity.
  // Overflow gives infinity; a NaN gives a quiet NaN of its sign.
  static constexpr bf16 from_f64(double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    const bool is_nan = (bits & 0x7FFF'FFFF'FFFF'FFFFull) > 0x7FF0'0000'0000'0000ull;
    // A NaN keeps its upper payload bits, which the full pattern carries too.
    const std::uint64_t judged = is_nan ? bits : bits & 0xFFFF'FFFF'0000'0000ull;
    return bf16(static_cast<std::uint16_t>(
        detail::narrow_ieee<detail::Binary64, detail::BFloat16>(judged)));
  }
  // Nearest value, ties to even; subnormals are rounded like any value,
  // overflow gives infinity, a NaN keeps its upper half with the quiet bit set.
  static constexpr bf16 from_f32(float v) {
    return bf16(static_cast<std::uint16_t>(
        detail::narrow_ieee<detail::Binary32, detail::BFloat16>(std::bit_cast<std::uint32_t>(v))));
  }

  // Exact: the pattern is the upper half of the f32 pattern. A NaN gets its
  // quiet bit 0x0040 first, so a signalling NaN widens to a quiet NaN of the
  // same sign and upper payload (0x7F81 gives 0x7FC10000).
  constexpr float to_f32() const {
    const std::uint32_t bits = is_nan() ? bits_ | 0x0040u : bits_;
    return std::bit_cast<float>(bits << 16);
  }
  constexpr double to_f64() const { return static_cast<double>(to_f32()); }

  constexpr bool is_nan() const { return (bits_ & 0x7FFFu) > 0x7F80u; }
  constexpr bool is_infinite() const { return (bits_ & 0x7FFFu) == 0x7F80u; }
  constexpr bool is_finite() const { return (bits_ & 0x7F80u) != 0x7F80u; }
  constexpr bool is_sign_negative() const { return (bits_ & 0x8000u) != 0; }

  static constexpr bf16 zero() { return bf16(0x0000); }
  static constexpr bf16 one() { return bf16(0x3F80); }
  static constexpr bf16 infinity() { return bf16(0x7F80); }
  static constexpr bf16 neg_infinity() { return bf16(0xFF80); }
  static constexpr bf16 nan() { return bf16(0x7FC0); }
  static constexpr bf16 max_value() { return bf16(0x7F7F); }     // about 3.39e38
  static constexpr bf16 min_value() { return bf16(0xFF7F); }     // about -3.39e38
  static constexpr bf16 min_positive() { return bf16(0x0080); }  // 2^-126
  static constexpr bf16 epsilon() { return bf16(0x3C00); }       // 2^-7

  constexpr bf16 operator-() const { return bf16(static_cast<std::uint16_t>(bits_ ^ 0x8000u)); }

 private:
  explicit constexpr bf16(std::uint16_t bits) : bits_(bits) {}
  std::uint16_t bits_ = 0;
};

static_assert(sizeof(bf16) == 2 && alignof(bf16) == 2);
static_assert(std::is_trivially_copyable_v<bf16>);

}  // namespace npu_utils

template <>
struct fmt::formatter<npu_utils::bf16> : npu_utils::HalfFormatter<npu_utils::bf16> {};

template <>
class std::numeric_limits<npu_utils::bf16> {
 public:
  static constexpr bool is_specialized = true;
  static constexpr bool is_signed = true;
  static constexpr bool is_integer = false;
  static constexpr bool is_exact = false;
  static constexpr bool has_infinity = true;
  static constexpr bool has_quiet_NaN = true;
  static constexpr bool is_iec559 = false;
  static constexpr int digits = 8;
  static constexpr int radix = 2;
  static constexpr int min_exponent = -125;
  static constexpr int max_exponent = 128;
  static constexpr npu_utils::bf16 min() { return npu_utils::bf16::min_positive(); }
  static constexpr npu_utils::bf16 lowest() { return npu_utils::bf16::min_value(); }
  static constexpr npu_utils::bf16 max() { return npu_utils::bf16::max_value(); }
  static constexpr npu_utils::bf16 epsilon() { return npu_utils::bf16::epsilon(); }
  static constexpr npu_utils::bf16 infinity() { return npu_utils::bf16::infinity(); }
  static constexpr npu_utils::bf16 quiet_NaN() { return npu_utils::bf16::nan(); }
  static constexpr npu_utils::bf16 denorm_min() { return npu_utils::bf16::from_bits(0x0001); }
};
