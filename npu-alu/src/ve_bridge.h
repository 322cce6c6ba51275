// Checked bridges from host buffers to the second chip generation's group
// adder and dot-product unit models: sizes, argument checks and result lists.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "npu-alu/src/units/group_adder_unit.h"
#include "npu-utils/src/error.h"

namespace npu_ir_common {
enum class ElementKind : std::uint8_t;
}

namespace npu_alu {

// The group adder on one access of exactly four binary32 patterns; callers
// read the first word as the first group's sum. Fails with the equality
// assertion (left: the number of values, right: 4) for another count and with
// "assertion failed: group_size <= NUM_VE_FP_MAX_ACCESS_WIDTH" for a group
// size above 4. A group size of 0 forms no groups (four +0).
[[nodiscard]] npu_utils::Result<std::array<std::int32_t, 4>> ve_fp_max_exponent(
    std::span<const std::uint32_t> values, std::uint64_t group_size);

// How the dot-product unit reads its operands: `mode` selects the lane format
// (2 e4m3, 3 e5m2, 4 bfloat16), the result has one word per 2^lane_shift
// lanes, and `flag` (0: dot product, else masked maximum) goes to the unit
// unchanged.
struct DotProductMode {
  std::uint8_t mode = 0;
  std::uint8_t lane_shift = 0;
  std::uint8_t flag = 0;
};

// The unit's mode for an element type: Float8e4m3 2, Float8e5m2 3, Bfloat16
// 4, Int8 1, Int4 and DoubleInt4 0; any other type fails with "internal
// error: entered unreachable code".
[[nodiscard]] npu_utils::Result<std::uint8_t> dot_product_mode(npu_ir_common::ElementKind kind);

// The first lanes >> lane_shift words of the unit's result for one 64-byte
// operand pair. Fails with the inequality assertion (left 0, right 0) when no
// word results; and, where the unit defines nothing, with "internal error:
// entered unreachable code" for a mode other than 2, 3 and 4, and with an
// error naming the condition for operands shorter than 64 bytes, more than
// 32 result words or a lane shift beyond the mode's lanes.
[[nodiscard]] npu_utils::Result<std::vector<std::int32_t>> hw_fp_dot_product(
    std::span<const std::uint8_t> lhs, std::span<const std::uint8_t> rhs, std::uint64_t lanes,
    DotProductMode mode);

}  // namespace npu_alu
