// The strided accumulate loops: a contiguous run of source elements folded
// into a destination array through a strided index walk (strides of 0 make
// a reduction). The rules: the f32 maximum and the f32 sum, both with the
// chip's canonical floats, and the wrapping i32 sum. The walk is the array
// core's StridedOffsets, or its FixedRankOffsets for 0 to 12 axes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "npu-alu/src/architecture.h"
#include "npu-alu/src/float_conversion.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/strided_offsets.h"

namespace npu_alu {

// a + b in f32; on the second chip generation a subnormal sum becomes the
// zero of its sign and a NaN the canonical one. The f32 folds of sums.
inline float add_f32_normalized(float a, float b, ArchitectureKind kind) {
  return canonicalize_f32(a + b, kind);
}

// a + b modulo 2^32 (the same bits for signed and unsigned operands): the
// 32-bit integer folds of sums. An object, so a fold given it inlines it.
struct AddU32 {
  std::int32_t operator()(std::int32_t a, std::int32_t b) const {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
  }
};
inline constexpr AddU32 add_u32{};

// max(canonical(a), canonical(b)): the larger value, NaN when either is
// NaN, and +0 for a +0 and a -0 in either order.
float accumulate_max_f32(float destination, float source, ArchitectureKind kind);

// Folds source[k] into destination[offset_k] for the walk's positions, as
// long as both last (the shorter decides). An offset outside the destination
// fails with "index out of bounds: the len is {} but the index is {}" before
// that element is written.
[[nodiscard]] npu_utils::Result<void> accumulate_max(std::span<const float> source,
                                                     std::span<float> destination,
                                                     npu_utils::nd::StridedOffsets walk,
                                                     ArchitectureKind kind);
[[nodiscard]] npu_utils::Result<void> accumulate_sum(std::span<const float> source,
                                                     std::span<float> destination,
                                                     npu_utils::nd::StridedOffsets walk,
                                                     ArchitectureKind kind);
[[nodiscard]] npu_utils::Result<void> accumulate_sum(std::span<const std::int32_t> source,
                                                     std::span<std::int32_t> destination,
                                                     npu_utils::nd::StridedOffsets walk);

// The f32 maximum over a walk of N axes (N = 0 to 12) whose coordinates,
// sizes and strides stay in locals; offset 0 is the first position.
template <std::size_t N>
[[nodiscard]] npu_utils::Result<void> accumulate_max(std::span<const float> source,
                                                     std::span<float> destination,
                                                     const std::array<std::uint64_t, N>& sizes,
                                                     const std::array<std::int64_t, N>& strides,
                                                     ArchitectureKind kind);

}  // namespace npu_alu
