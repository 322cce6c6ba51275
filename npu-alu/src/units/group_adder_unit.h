// Bit-exact model of the vector engine's binary32 group adder: one access of
// four values, summed in groups of up to four by aligning to the group's
// largest exponent in a small fixed-point accumulator.
#pragma once

#include <array>
#include <cstdint>

namespace npu_alu {

// The vector engine's access width in floating-point values.
inline constexpr std::uint64_t NUM_VE_FP_MAX_ACCESS_WIDTH = 4;

// One rounded sum per group of `group_size` consecutive values (the last
// group may be shorter); results without a group are +0, as is every result
// for a group size of 0. Values with a zero exponent field contribute
// nothing; a NaN or opposite infinities give 0x7FC00000, an infinity itself,
// a cancelling or all-zero group +0.
std::array<std::uint32_t, 4> fp32_group_add_model(const std::array<std::uint32_t, 4>& access,
                                                  std::uint32_t group_size);

}  // namespace npu_alu
