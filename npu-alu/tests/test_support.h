// Helpers shared by the kernel tests: arrays from shapes and values, their
// elements and shapes back, the bits of a float and the float of bits, and
// the ends of the 32-bit integer range.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "npu-utils/src/ndarray/array.h"

namespace npu_alu::testing {

template <typename T>
npu_utils::nd::Array<T> array_of(std::vector<std::size_t> shape, std::vector<T> values) {
  return npu_utils::nd::Array<T>::from_vec(std::span<const std::size_t>(shape), std::move(values))
      .value();
}

template <typename T>
std::vector<T> elements(const npu_utils::nd::Array<T>& a) {
  return a.view().to_vec();
}

std::vector<std::size_t> shape_of(const auto& a) {
  return std::vector<std::size_t>(a.shape().begin(), a.shape().end());
}

inline std::uint32_t bits(float f) {
  return std::bit_cast<std::uint32_t>(f);
}
inline float value(std::uint32_t b) {
  return std::bit_cast<float>(b);
}

inline constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

}  // namespace npu_alu::testing
