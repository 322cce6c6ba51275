/*
 * Checks the group adder on worked sums, special values and random operands, then the bridge that
 * takes four f32 words and a group size. The model's results are compared as bit patterns, so the
 * sign of a zero and the exact NaN word count. Sums fill the result from slot 0 up, one per group,
 * and slots without a group are zero.
 */
#include "npu-alu/src/units/group_adder_unit.h"

#include <bit>
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "npu-alu/src/ve_bridge.h"
#include "npu-alu/tests/test_support.h"

namespace npu_alu {
namespace {

using testing::bits;
std::array<std::uint32_t, 4> access(float a, float b, float c, float d) {
  return {bits(a), bits(b), bits(c), bits(d)};
}

TEST(GroupAdderUnit, WorkedGroups) {
  using A = std::array<std::uint32_t, 4>;
  EXPECT_EQ(fp32_group_add_model(access(1, 2, 3, 4), 4), (A{bits(10), 0, 0, 0}));
  EXPECT_EQ(fp32_group_add_model(access(1, 2, 3, 4), 2), (A{bits(3), bits(7), 0, 0}));
  EXPECT_EQ(fp32_group_add_model(access(1, 2, 3, 4), 1), access(1, 2, 3, 4));
  // Three operands form the first group, 1 - 1 + 2 = 2, and the fourth is left as a short group of
  // its own.
  EXPECT_EQ(fp32_group_add_model(access(1, -1, 2, 3), 3), (A{bits(2), bits(3), 0, 0}));
  // The exact sum 16777219 lies halfway between two floats and goes to the even one, 16777220.
  // Adding one operand at a time would stay at 16777216, since each 1 is half a step there.
  EXPECT_EQ(fp32_group_add_model(access(16777216.0f, 1, 1, 1), 4), (A{bits(16777220.0f), 0, 0, 0}));
  EXPECT_EQ(fp32_group_add_model(access(1, 2, 3, 4), 0), (A{}));
}

TEST(GroupAdderUnit, SpecialValues) {
  const float inf = INFINITY;
  const float big = std::bit_cast<float>(0x7F7FFFFFu);
  EXPECT_EQ(fp32_group_add_model(access(big, big, 0, 0), 2)[0], 0x7F800000u);
  EXPECT_EQ(fp32_group_add_model(access(-big, -big, 0, 0), 2)[0], 0xFF800000u);
  // A group of one is normalised too: -0 becomes +0, as does the negative subnormal in the next
  // check.
  EXPECT_EQ(fp32_group_add_model(access(-0.0f, 1, 1, 1), 1)[0], 0u);
  EXPECT_EQ(fp32_group_add_model({0x80000001u, 0, 0, 0}, 1)[0], 0u);
  EXPECT_EQ(fp32_group_add_model(access(-0.0f, -0.0f, -0.0f, -0.0f), 4)[0], 0u);
  EXPECT_EQ(fp32_group_add_model(access(inf, -inf, 1, 1), 4)[0], 0x7FC00000u);
  EXPECT_EQ(fp32_group_add_model({0xFFC00001u, 0, 0, 0}, 4)[0], 0x7FC00000u);
  EXPECT_EQ(fp32_group_add_model(access(inf, 5, -3, 1), 4)[0], 0x7F800000u);
  EXPECT_EQ(fp32_group_add_model(access(-inf, -inf, 1, 1), 2)[0], 0xFF800000u);
  // 2^27 below the largest exponent contributes nothing; 2^26 still rounds in.
  EXPECT_EQ(fp32_group_add_model(access(1.0f, std::ldexp(1.5f, -27), 0, 0), 2)[0], bits(1.0f));
  EXPECT_EQ(fp32_group_add_model(access(std::ldexp(1.0f, 27), 1.5f, 0, 0), 2)[0],
            bits(std::ldexp(1.0f, 27)));
  EXPECT_EQ(fp32_group_add_model(access(1.0f, -1.0f, 0, 0), 2)[0], 0u);  // cancellation: +0
  // Below the normal range the sum flushes to the zero of its sign.
  EXPECT_EQ(
      fp32_group_add_model(access(std::ldexp(1.5f, -126), -std::ldexp(1.0f, -126), 0, 0), 2)[0],
      0u);
  EXPECT_EQ(
      fp32_group_add_model(access(-std::ldexp(1.5f, -126), std::ldexp(1.0f, -126), 0, 0), 2)[0],
      0x80000000u);
}

// Values within 2^24 of each other in exponent add exactly, up to the final
// rounding: the result is the sum rounded once to nearest even.
TEST(GroupAdderUnit, CloseExponentsGiveTheRoundedExactSum) {
  std::mt19937 rng(37);
  for (int i = 0; i < 200000; ++i) {
    std::array<std::uint32_t, 4> a{};
    double exact = 0;
    for (auto& v : a) {
      // Sign and fraction are random and the exponent field is 120 or 121, so no zero, subnormal,
      // infinity or NaN is drawn.
      v = (rng() & 0x807FFFFFu) | ((120 + rng() % 2) << 23);
      // Four 24-bit significands at most one exponent apart sum exactly in a double, which leaves
      // the cast to float as the one rounding.
      exact += static_cast<double>(std::bit_cast<float>(v));
    }
    // Four terms of exponents e and e+1 align exactly in the 26-bit window.
    ASSERT_EQ(fp32_group_add_model(a, 4)[0], exact == 0 ? 0u : bits(static_cast<float>(exact)));
  }
}

TEST(VectorEngineBridge, GroupAddChecks) {
  const std::uint32_t four[] = {bits(1), bits(2), bits(3), bits(4)};
  for (std::uint64_t g = 1; g <= 4; ++g) EXPECT_TRUE(ve_fp_max_exponent(four, g).has_value());
  EXPECT_EQ(ve_fp_max_exponent(four, 4).value()[0], static_cast<std::int32_t>(bits(10)));
  EXPECT_EQ(ve_fp_max_exponent(four, 5).error().message(),
            "assertion failed: group_size <= NUM_VE_FP_MAX_ACCESS_WIDTH");
  // The slice must hold four words whatever the group size: three or five are refused.
  EXPECT_EQ(ve_fp_max_exponent(std::span(four, 3), 4).error().message(),
            "assertion failed: `(left == right)`\n  left: `3`,\n right: `4`");
  const std::uint32_t five[] = {0, 0, 0, 0, 0};
  EXPECT_EQ(ve_fp_max_exponent(five, 4).error().message(),
            "assertion failed: `(left == right)`\n  left: `5`,\n right: `4`");
}

}  // namespace
}  // namespace npu_alu
