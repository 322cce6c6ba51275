// Argument checks and buffers around the group adder and dot-product models.
#include "npu-alu/src/ve_bridge.h"

#include <algorithm>

#include <fmt/format.h>

#include "npu-alu/src/units/dot_product_unit.h"
#include "npu-ir-common/src/element_type.h"

namespace npu_alu {

namespace {
// Shared by dot_product_mode and hw_fp_dot_product, so a mode neither accepts fails with the same
// text.
constexpr const char* kUnreachable = "internal error: entered unreachable code";
}

npu_utils::Result<std::array<std::int32_t, 4>> ve_fp_max_exponent(
    std::span<const std::uint32_t> values, std::uint64_t group_size) {
  if (values.size() != 4) {
    return npu_utils::fail("assertion failed: `(left == right)`\n  left: `{}`,\n right: `{}`",
                           values.size(), 4);
  }
  // Compared in 64 bits, ahead of the narrowing cast below: a size of 2^32 + 1 would otherwise be
  // cut to 1 and accepted.
  if (group_size > NUM_VE_FP_MAX_ACCESS_WIDTH) {
    return npu_utils::fail("assertion failed: group_size <= NUM_VE_FP_MAX_ACCESS_WIDTH");
  }
  const std::array<std::uint32_t, 4> access{values[0], values[1], values[2], values[3]};
  // The words are rounded group sums, not exponents. A group size of 3 puts the sum of values 0 to
  // 2 in word 0, value 3 alone in word 1, and +0 in the rest.
  const auto sums = fp32_group_add_model(access, static_cast<std::uint32_t>(group_size));
  std::array<std::int32_t, 4> out{};
  // The cast keeps the bit pattern and converts no number: a sum of 1.0 comes out as 0x3F800000,
  // that is 1065353216.
  std::ranges::transform(sums, out.begin(),
                         [](std::uint32_t w) { return static_cast<std::int32_t>(w); });
  return out;
}

npu_utils::Result<std::uint8_t> dot_product_mode(npu_ir_common::ElementKind kind) {
  using npu_ir_common::ElementKind;
  switch (kind) {
    case ElementKind::Float8e4m3:
      return kDotModeF8E4;
    case ElementKind::Float8e5m2:
      return kDotModeF8E5;
    case ElementKind::Bfloat16:
      return kDotModeBf16;
    // The integer modes 1 and 0 are valid answers here, yet hw_fp_dot_product refuses them.
    case ElementKind::Int8:
      return std::uint8_t{1};
    case ElementKind::Int4:
    case ElementKind::DoubleInt4:
      return std::uint8_t{0};
    default:
      return npu_utils::fail(kUnreachable);
  }
}

npu_utils::Result<std::vector<std::int32_t>> hw_fp_dot_product(std::span<const std::uint8_t> lhs,
                                                               std::span<const std::uint8_t> rhs,
                                                               std::uint64_t lanes,
                                                               DotProductMode mode) {
  // Shifting a 64-bit value by 64 or more is undefined and lane_shift can reach 255, so such
  // shifts count as no words. Otherwise 64 lanes at shift 5 give 2 words, and 63 lanes at shift 6
  // give 0.
  const std::uint64_t count = mode.lane_shift >= 64 ? 0 : lanes >> mode.lane_shift;
  // Tested first, so a call that yields no word reports this text even when its mode or shift is
  // bad too.
  if (count == 0) {
    return npu_utils::fail("assertion failed: `(left != right)`\n  left: `0`,\n right: `0`");
  }
  if (mode.mode != kDotModeF8E4 && mode.mode != kDotModeF8E5 && mode.mode != kDotModeBf16) {
    return npu_utils::fail(kUnreachable);
  }
  // 64 bytes hold 32 = 2^5 bfloat16 lanes or 64 = 2^6 lanes of 8 bits; a larger shift would ask
  // for groups wider than the operand.
  const std::uint8_t max_shift = mode.mode == kDotModeBf16 ? 5 : 6;
  if (mode.lane_shift > max_shift) {
    return npu_utils::fail("lane shift {} exceeds {} for dot-product mode {}", mode.lane_shift,
                           max_shift, mode.mode);
  }
  if (count > 32) return npu_utils::fail("{} dot-product results exceed the unit's 32", count);
  // Must precede first<64>(), which requires at least 64 elements. Longer buffers pass, and their
  // extra bytes are not handed to the unit.
  if (lhs.size() < 64 || rhs.size() < 64) {
    return npu_utils::fail("dot-product operands of {} and {} bytes, the unit reads 64 of each",
                           lhs.size(), rhs.size());
  }
  const auto words =
      fp_dot_product_model(lhs.first<64>(), rhs.first<64>(), mode.mode, mode.flag, mode.lane_shift);
  std::vector<std::int32_t> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::int32_t>(words[i]);
  return out;
}

}  // namespace npu_alu
