// Bit-exact model of the second chip generation's floating-point dot-product
// unit: two 64-byte operands cut into 8-bit float or bfloat16 lanes,
// multiplied lane by lane and summed per group of 2^levels lanes through a
// fixed-point accumulator aligned to the group's largest exponent; or, with
// the flag set, the maximum of the enabled lanes of the left operand.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace npu_alu {

// Lane formats: 2 e4m3 (64 lanes), 3 e5m2 (64 lanes), 4 bfloat16 (32 lanes).
inline constexpr std::uint8_t kDotModeF8E4 = 2;
inline constexpr std::uint8_t kDotModeF8E5 = 3;
inline constexpr std::uint8_t kDotModeBf16 = 4;

// The unit's 32 result words: result j belongs to the group of lanes
// j x 2^levels to (j + 1) x 2^levels - 1 (the first 32 groups at most);
// words without a group are +0. `flag` 0 selects the dot product, any other
// value the masked maximum. A mode other than 2, 3 and 4, or levels beyond
// 6 (8-bit modes) or 5 (bfloat16), compute nothing: every word is +0.
std::array<std::uint32_t, 32> fp_dot_product_model(std::span<const std::uint8_t, 64> lhs,
                                                   std::span<const std::uint8_t, 64> rhs,
                                                   std::uint8_t mode, std::uint8_t flag,
                                                   std::uint8_t levels);

}  // namespace npu_alu
