// The class word that the device's floating-point unit models carry per value
// and per group: a sign and one of zero, finite nonzero, infinity and NaN,
// with the fold by which a group's class follows from its members'.
#pragma once

#include <cstdint>

namespace npu_alu::units {

enum class FloatClass : std::uint8_t { Zero = 0, Finite = 1, Infinity = 2, Nan = 3 };

struct ClassWord {
  bool negative = false;
  FloatClass kind = FloatClass::Zero;
};

// The class of a binary32 pattern: zero when every bit but the sign is clear,
// finite for every other pattern with exponent field below 255 (subnormals
// included).
constexpr ClassWord classify_f32(std::uint32_t bits) {
  const bool negative = (bits >> 31) != 0;
  const std::uint32_t magnitude = bits & 0x7FFFFFFFu;
  if (magnitude == 0) return {negative, FloatClass::Zero};
  if (magnitude < 0x7F800000u) return {negative, FloatClass::Finite};
  if (magnitude == 0x7F800000u) return {negative, FloatClass::Infinity};
  return {negative, FloatClass::Nan};
}

// Combines two classes: NaN when either is NaN or infinities of opposite
// signs meet; else an infinity when either is one; else zero when both are,
// negative only when both are; else finite.
constexpr ClassWord fold_class(ClassWord a, ClassWord b) {
  if (a.kind == FloatClass::Nan || b.kind == FloatClass::Nan) return {false, FloatClass::Nan};
  if (a.kind == FloatClass::Infinity && b.kind == FloatClass::Infinity) {
    if (a.negative != b.negative) return {false, FloatClass::Nan};
    return a;
  }
  if (a.kind == FloatClass::Infinity) return a;
  if (b.kind == FloatClass::Infinity) return b;
  if (a.kind == FloatClass::Zero && b.kind == FloatClass::Zero) {
    return {a.negative && b.negative, FloatClass::Zero};
  }
  return {false, FloatClass::Finite};
}

// The binary32 result of a group whose class is not finite.
constexpr std::uint32_t special_result(ClassWord c) {
  const std::uint32_t sign = c.negative ? 0x80000000u : 0u;
  switch (c.kind) {
    case FloatClass::Nan:
      return 0x7FC00000u;
    case FloatClass::Infinity:
      return sign | 0x7F800000u;
    default:
      return sign;
  }
}

// x / 2^d rounded to nearest with ties away from zero, on the two's-complement
// value: floor, then up by one when the remainder is at least half (x >= 0)
// or more than half (x < 0).
constexpr std::int64_t align_round(std::int64_t x, int d) {
  if (d == 0) return x;
  const std::int64_t q = x >> d;  // floor
  const std::int64_t r = x - q * (std::int64_t{1} << d);
  const std::int64_t half = std::int64_t{1} << (d - 1);
  return q + ((x >= 0 ? r >= half : r > half) ? 1 : 0);
}

// Packs a nonzero fixed-point sum s standing for s x 2^(exp_of_top - top_bit)
// (so that a leading one at `top_bit` gives the biased exponent
// `exp_of_top`): 24 significant bits, ties to even, flushed to the zero of
// the sum's sign below the normal range and an infinity above it.
// `exp_bias` is the biased exponent of a sum whose leading one is bit 63 - Z
// for Z = 0, i.e. exponent = exp_bias - Z.
constexpr std::uint32_t round_sum_to_f32(std::int64_t s, int exp_bias, int top_bit) {
  if (s == 0) return 0;
  const std::uint32_t sign = s < 0 ? 0x80000000u : 0u;
  const std::uint64_t magnitude =
      s < 0 ? 0 - static_cast<std::uint64_t>(s) : static_cast<std::uint64_t>(s);
  const int z = __builtin_clzll(magnitude);
  // Leading one moved to `top_bit`; the significand is the 24 bits below and
  // including it, then guard, round and sticky bits.
  const std::uint64_t m = magnitude << (z - (63 - top_bit));
  const int low = top_bit - 23;  // lowest significand bit
  std::uint64_t significand = m >> low;
  const bool guard = ((m >> (low - 1)) & 1) != 0;
  const bool round = ((m >> (low - 2)) & 1) != 0;
  const bool sticky = (m & ((std::uint64_t{1} << (low - 2)) - 1)) != 0;
  int exp = exp_bias - z;
  if (guard && (round || sticky || (significand & 1) != 0)) ++significand;
  if (significand >> 24) {
    significand >>= 1;
    ++exp;
  }
  if (exp <= 0) return sign;
  if (exp >= 255) return sign | 0x7F800000u;
  return sign | static_cast<std::uint32_t>(exp) << 23 |
         static_cast<std::uint32_t>(significand & 0x7FFFFF);
}

}  // namespace npu_alu::units
