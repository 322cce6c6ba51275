// The device's 8-bit floating-point formats `f8_e4` (4 exponent bits, 3
// fraction bits, no infinities, saturating) and `f8_e5` (5 exponent bits, 2
// fraction bits, with infinities): exact decoding through 256-entry tables,
// encoding from f32 by integer rounding of the bit pattern, ties to even.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "npu-utils/src/numbers/float_rounding.h"
#include "npu-utils/src/printed.h"

namespace npu_utils {

namespace detail {
using E4M3 = BinaryFormat<4, 3>;
using E5M2 = BinaryFormat<5, 2>;

inline constexpr std::uint32_t kF32QuietNan = 0x7FC00000u;

// 2^k as an f32, for k in the normal range.
constexpr float pow2_f32(int k) {
  return std::bit_cast<float>(static_cast<std::uint32_t>(k + 127) << 23);
}

// The exact value of every code of an 8-bit format with `FracBits` fraction
// bits and exponent bias `Bias`. `special` tells which codes of the top
// exponent field are NaN (0) or infinity (1) or ordinary numbers (2).
template <int FracBits, int Bias, typename Special>
constexpr std::array<float, 256> make_f8_table(Special special) {
  std::array<float, 256> table{};
  constexpr int exp_bits = 7 - FracBits;
  for (int code = 0; code < 256; ++code) {
    const int magnitude = code & 0x7F;
    const int exp_field = magnitude >> FracBits;
    const int frac = magnitude & ((1 << FracBits) - 1);
    float value = 0;
    const int kind = exp_field == (1 << exp_bits) - 1 ? special(frac) : 2;
    if (kind == 0) {
      table[static_cast<std::size_t>(code)] = std::bit_cast<float>(kF32QuietNan);
      continue;
    }
    if (kind == 1) {
      value = std::numeric_limits<float>::infinity();
    } else if (exp_field == 0) {
      value = static_cast<float>(frac) * pow2_f32(1 - Bias - FracBits);
    } else {
      value = static_cast<float>((1 << FracBits) + frac) * pow2_f32(exp_field - Bias - FracBits);
    }
    table[static_cast<std::size_t>(code)] = (code & 0x80) != 0 ? -value : value;
  }
  return table;
}

inline constexpr std::array<float, 256> kF8E4Values =
    make_f8_table<3, 7>([](int frac) { return frac == 7 ? 0 : 2; });
inline constexpr std::array<float, 256> kF8E5Values =
    make_f8_table<2, 15>([](int frac) { return frac == 0 ? 1 : 0; });
}  // namespace detail

// One byte holding an e4m3 code: bias 7, subnormals in steps of 2^-9, codes
// 0x7F and 0xFF are NaN, no infinities (the top exponent field holds normal
// numbers up to 448). Equality compares the codes: two values are equal when
// their bytes are (so NaN codes equal themselves and -0 differs from +0).
class f8_e4 {
 public:
  constexpr f8_e4() = default;

  static constexpr f8_e4 from_bits(std::uint8_t bits) { return f8_e4(bits); }
  constexpr std::uint8_t to_bits() const { return bits_; }

  // Nearest code, ties to even; NaN gives 0x7F, infinities and magnitudes
  // above 448 saturate to 0x7E / 0xFE, f32 subnormals give a signed zero.
  static constexpr f8_e4 from_f32(float v) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
    const std::uint32_t magnitude = bits & 0x7FFFFFFFu;
    if (magnitude > 0x7F800000u) return f8_e4(0x7F);
    const auto sign = static_cast<std::uint8_t>((bits >> 24) & 0x80u);
    if (magnitude == 0x7F800000u) return f8_e4(sign | 0x7Eu);
    const std::uint64_t rounded =
        detail::round_magnitude<detail::Binary32, detail::E4M3>(magnitude);
    return f8_e4(static_cast<std::uint8_t>(sign | (rounded > 0x7E ? 0x7E : rounded)));
  }
  // Rounds to the nearest f32 first, then encodes that (two roundings, by
  // definition of the format's conversion).
  static constexpr f8_e4 from_f64(double v) { return from_f32(static_cast<float>(v)); }

  constexpr float to_f32() const { return detail::kF8E4Values[bits_]; }
  constexpr double to_f64() const { return static_cast<double>(to_f32()); }

  constexpr bool is_nan() const { return (bits_ & 0x7Fu) == 0x7Fu; }

  static constexpr f8_e4 max_value() { return f8_e4(0x7E); }  // 448
  static constexpr f8_e4 min_value() { return f8_e4(0xFE); }  // -448
  static constexpr f8_e4 nan() { return f8_e4(0x7F); }

  friend constexpr bool operator==(f8_e4 a, f8_e4 b) { return a.bits_ == b.bits_; }

 private:
  explicit constexpr f8_e4(std::uint8_t bits) : bits_(bits) {}
  std::uint8_t bits_ = 0;
};

// One byte holding an e5m2 code: bias 15, subnormals in steps of 2^-16,
// infinities 0x7C / 0xFC, NaN 0x7D-0x7F and 0xFD-0xFF, largest finite 57344.
// Equality compares the codes, as for `f8_e4`.
class f8_e5 {
 public:
  constexpr f8_e5() = default;

  static constexpr f8_e5 from_bits(std::uint8_t bits) { return f8_e5(bits); }
  constexpr std::uint8_t to_bits() const { return bits_; }

  // Nearest code, ties to even; NaN gives 0x7E, magnitudes that round to
  // 2^16 or more (|v| >= 61440) give infinity of their sign, f32 subnormals
  // give a signed zero.
  static constexpr f8_e5 from_f32(float v) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
    const std::uint32_t magnitude = bits & 0x7FFFFFFFu;
    if (magnitude > 0x7F800000u) return f8_e5(0x7E);
    const auto sign = static_cast<std::uint8_t>((bits >> 24) & 0x80u);
    if (magnitude == 0x7F800000u) return f8_e5(sign | 0x7Cu);
    const std::uint64_t rounded =
        detail::round_magnitude<detail::Binary32, detail::E5M2>(magnitude);
    return f8_e5(static_cast<std::uint8_t>(sign | (rounded > 0x7C ? 0x7C : rounded)));
  }
  // Rounds to the nearest f32 first, then encodes that (two roundings, by
  // definition of the format's conversion).
  static constexpr f8_e5 from_f64(double v) { return from_f32(static_cast<float>(v)); }

  constexpr float to_f32() const { return detail::kF8E5Values[bits_]; }
  constexpr double to_f64() const { return static_cast<double>(to_f32()); }

  constexpr bool is_nan() const { return (bits_ & 0x7Fu) > 0x7Cu; }
  constexpr bool is_infinite() const { return (bits_ & 0x7Fu) == 0x7Cu; }

  static constexpr f8_e5 max_value() { return f8_e5(0x7B); }  // 57344
  static constexpr f8_e5 min_value() { return f8_e5(0xFB); }  // -57344
  static constexpr f8_e5 infinity() { return f8_e5(0x7C); }
  static constexpr f8_e5 neg_infinity() { return f8_e5(0xFC); }
  static constexpr f8_e5 nan() { return f8_e5(0x7E); }

  friend constexpr bool operator==(f8_e5 a, f8_e5 b) { return a.bits_ == b.bits_; }

 private:
  explicit constexpr f8_e5(std::uint8_t bits) : bits_(bits) {}
  std::uint8_t bits_ = 0;
};

static_assert(sizeof(f8_e4) == 1 && std::is_trivially_copyable_v<f8_e4>);
static_assert(sizeof(f8_e5) == 1 && std::is_trivially_copyable_v<f8_e5>);

// Debug forms: the decoded value's f32 debug digits.
inline void debug_fmt(Formatter& f, f8_e4 v) {
  f.write(debug_f32(v.to_f32()));
}
inline void debug_fmt(Formatter& f, f8_e5 v) {
  f.write(debug_f32(v.to_f32()));
}

}  // namespace npu_utils

// Display forms: the decoded value's f32 display digits.
template <>
struct fmt::formatter<npu_utils::f8_e4> : fmt::formatter<std::string_view> {
  auto format(npu_utils::f8_e4 v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(npu_utils::display_f32(v.to_f32()), ctx);
  }
};

template <>
struct fmt::formatter<npu_utils::f8_e5> : fmt::formatter<std::string_view> {
  auto format(npu_utils::f8_e5 v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(npu_utils::display_f32(v.to_f32()), ctx);
  }
};
