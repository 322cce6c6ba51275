// Test reference for rounding into a narrow float format, written apart from
// the bit-level code under test: the nearest code is found by a search over
// the format's decoded values, with comparisons that are exact in f64 (the
// sum of two adjacent narrow values and twice a narrow-range value both fit
// in f64's 53 bits).
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>

namespace npu_utils::testing {

// The exact value of the positive code `code` of a binary format with the
// given field widths (no NaN/infinity handling: callers stay below them).
inline double decode_positive(std::uint32_t code, int exp_bits, int frac_bits) {
  const int bias = (1 << (exp_bits - 1)) - 1;
  const std::uint32_t exp_field = code >> frac_bits;
  const std::uint32_t frac = code & ((1u << frac_bits) - 1);
  if (exp_field == 0) return std::ldexp(static_cast<double>(frac), 1 - bias - frac_bits);
  return std::ldexp(static_cast<double>(frac + (1u << frac_bits)),
                    static_cast<int>(exp_field) - bias - frac_bits);
}

// Nearest code (ties to the even code) to the non-negative finite `a` among
// the positive codes 0..top, where `value(code)` is increasing. `top` may be
// a virtual code whose value stands for overflow (for IEEE formats: the
// infinity code with value 2^(emax+1)); values at or above it give `top`.
inline std::uint32_t nearest_code(double a, std::uint32_t top,
                                  const std::function<double(std::uint32_t)>& value) {
  if (a >= value(top)) return top;
  // Largest code whose value is <= a.
  std::uint32_t lo = 0, hi = top;  // value(lo) <= a < value(hi)
  while (hi - lo > 1) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (value(mid) <= a) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  if (value(lo) == a) return lo;
  const double twice = 2 * a;
  const double sum = value(lo) + value(hi);
  if (twice < sum) return lo;
  if (twice > sum) return hi;
  return (lo % 2 == 0) ? lo : hi;
}

// Reference conversion of a non-NaN f64 into an IEEE-style format with
// infinity: the result's bit pattern.
inline std::uint32_t reference_ieee_narrow(double x, int exp_bits, int frac_bits) {
  const std::uint32_t sign = std::signbit(x) ? 1u << (exp_bits + frac_bits) : 0u;
  const std::uint32_t inf_code = ((1u << exp_bits) - 1) << frac_bits;
  const int bias = (1 << (exp_bits - 1)) - 1;
  const double overflow = std::ldexp(1.0, bias + 1);
  const double a = std::fabs(x);
  const std::uint32_t code = nearest_code(a, inf_code, [&](std::uint32_t c) {
    return c == inf_code ? overflow : decode_positive(c, exp_bits, frac_bits);
  });
  return sign | code;
}

}  // namespace npu_utils::testing
