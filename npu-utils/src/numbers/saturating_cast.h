// Float-to-integer conversions that never overflow: NaN gives 0, values out
// of range give the nearest limit, everything else is truncated toward zero;
// plus rounding with halves away from zero before such a conversion.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace npu_utils {

template <std::integral Int>
requires(!std::same_as<Int, bool>) constexpr Int saturating_cast(double v) {
  using Limits = std::numeric_limits<Int>;
  if (v != v) return 0;
  // 2^digits is exact in f64 for every integer width up to 64 bits: the
  // first value past the largest integer.
  constexpr double upper = 2.0 * static_cast<double>(Int{1} << (Limits::digits - 1));
  if (v >= upper) return Limits::max();
  if constexpr (Limits::is_signed) {
    // The smallest integer is -2^digits, exact in f64; anything below it
    // truncates to it or past it.
    if (v <= static_cast<double>(Limits::min())) return Limits::min();
  } else {
    if (v <= 0.0) return 0;
  }
  return static_cast<Int>(v);
}

template <std::integral Int>
requires(!std::same_as<Int, bool>) constexpr Int saturating_cast(float v) {
  return saturating_cast<Int>(static_cast<double>(v));
}

// Rounds to the nearest integer with halves away from zero (2.5 -> 3,
// -0.5 -> -1), keeping NaN and infinities.
inline double round_half_away(double v) {
  return std::round(v);
}
inline float round_half_away(float v) {
  return std::round(v);
}

// Rounds with halves away from zero, then converts with saturation.
template <std::integral Int>
requires(!std::same_as<Int, bool>) Int round_half_away_to(double v) {
  return saturating_cast<Int>(std::round(v));
}

}  // namespace npu_utils
