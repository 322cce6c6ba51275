// Integer products and sums that never wrap: the optional forms report an
// overflow as nothing, the stopping forms end the operation with the
// overflow stop text. Sizes read from outside go through the optional forms.
#pragma once

#include <concepts>
#include <optional>
#include <span>

#include "npu-utils/src/invariant.h"

namespace npu_utils {

inline constexpr const char* kMultiplyOverflow = "attempt to multiply with overflow";
inline constexpr const char* kAddOverflow = "attempt to add with overflow";

template <std::integral T>
constexpr std::optional<T> mul_or_none(T a, T b) {
  T r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

template <std::integral T>
constexpr std::optional<T> add_or_none(T a, T b) {
  T r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// The product of all values (1 for none), or nothing when it overflows.
template <std::integral T>
constexpr std::optional<T> product_or_none(std::span<const T> values) {
  T r = 1;
  bool overflow = false;
  for (T v : values) {
    if (v == 0) return T(0);  // zero whatever came before
    overflow = overflow || __builtin_mul_overflow(r, v, &r);
  }
  if (overflow) return std::nullopt;
  return r;
}

template <std::integral T>
constexpr T checked_mul(T a, T b) {
  T r;
  if (__builtin_mul_overflow(a, b, &r)) invariant_failed(kMultiplyOverflow);
  return r;
}

template <std::integral T>
constexpr T checked_add(T a, T b) {
  T r;
  if (__builtin_add_overflow(a, b, &r)) invariant_failed(kAddOverflow);
  return r;
}

// The value, or the multiply-overflow stop when there is none.
template <std::integral T>
constexpr T product_or_stop(std::optional<T> v) {
  if (!v) invariant_failed(kMultiplyOverflow);
  return *v;
}

}  // namespace npu_utils
