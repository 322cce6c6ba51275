// Arithmetic, comparison and printed forms shared by the 16-bit float types:
// each operation is done in f32 and the result rounded back to the type, and
// values compare as the reals they stand for.
#pragma once

#include <compare>
#include <string_view>

#include <fmt/format.h>

#include "npu-utils/src/printed.h"

namespace npu_utils {

// Base of a 16-bit float type T with `to_f32()` and `static T from_f32(float)`.
template <typename T>
struct HalfArithmetic {
  friend constexpr T operator+(T a, T b) { return T::from_f32(a.to_f32() + b.to_f32()); }
  friend constexpr T operator-(T a, T b) { return T::from_f32(a.to_f32() - b.to_f32()); }
  friend constexpr T operator*(T a, T b) { return T::from_f32(a.to_f32() * b.to_f32()); }
  friend constexpr T operator/(T a, T b) { return T::from_f32(a.to_f32() / b.to_f32()); }
  friend constexpr T& operator+=(T& a, T b) { return a = a + b; }
  friend constexpr T& operator-=(T& a, T b) { return a = a - b; }
  friend constexpr T& operator*=(T& a, T b) { return a = a * b; }
  friend constexpr T& operator/=(T& a, T b) { return a = a / b; }
  friend constexpr bool operator==(T a, T b) { return a.to_f32() == b.to_f32(); }
  friend constexpr std::partial_ordering operator<=>(T a, T b) { return a.to_f32() <=> b.to_f32(); }
  // Debug form: the value's f32 debug digits ("1.0", "1e-7").
  friend void debug_fmt(Formatter& f, T v) { f.write(debug_f32(v.to_f32())); }
};

// Display form: the value's f32 display digits ("1", "0.5", "inf").
template <typename T>
struct HalfFormatter : fmt::formatter<std::string_view> {
  auto format(T v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(display_f32(v.to_f32()), ctx);
  }
};

}  // namespace npu_utils
