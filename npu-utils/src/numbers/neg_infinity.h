// Negative infinity of each floating host element type, as the bit pattern
// of its format. Generic tensor code (max pooling, arg-max) starts its
// running maxima from it.
#pragma once

#include <limits>

#include "npu-utils/src/numbers/bf16.h"
#include "npu-utils/src/numbers/f16.h"
#include "npu-utils/src/numbers/f8.h"

namespace npu_utils {

template <typename T>
constexpr T neg_infinity() = delete;

template <>
constexpr float neg_infinity<float>() {
  return -std::numeric_limits<float>::infinity();  // 0xFF800000
}
template <>
constexpr double neg_infinity<double>() {
  return -std::numeric_limits<double>::infinity();  // 0xFFF0000000000000
}
template <>
constexpr bf16 neg_infinity<bf16>() {
  return bf16::neg_infinity();  // 0xFF80
}
template <>
constexpr f16 neg_infinity<f16>() {
  return f16::neg_infinity();  // 0xFC00
}
template <>
constexpr f8_e5 neg_infinity<f8_e5>() {
  return f8_e5::neg_infinity();  // 0xFC
}

}  // namespace npu_utils
