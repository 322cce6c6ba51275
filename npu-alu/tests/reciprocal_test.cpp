/*
 * Tests the fixed-point reciprocal and inverse square root, in an integer form and a hardware form
 * that must both approximate the same real value. Exact results are pinned for chosen inputs, then
 * random inputs are compared with double arithmetic under the configuration of the chip kinds in
 * kAllKinds. A result is a pair of mantissa and exponent, so the checks always combine the two
 * before judging accuracy.
 */
#include "npu-alu/src/reciprocal.h"

#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "npu-alu/tests/chip_kinds.h"
#include "npu-alu/tests/test_support.h"
#include "npu-utils/src/invariant.h"

namespace npu_alu {
namespace {

using testing::kMax;
using testing::kMin;
// The second argument counts integer bits, so the value is x / 2^(31 - digits): 1 << 19 with 12
// digits is 2^19 / 2^19 = 1, the same value as x = 1 with 31 digits.
TEST(FixedPointReciprocal, WorkedValues) {
  struct Case {
    std::int32_t x, digits, reciprocal, bits_over_unit;
  };
  // A mantissa of exactly 2^31 does not fit in 32 bits, so powers of two saturate to kMax. For x =
  // 3 the pair reads 1431655762 / 2^31 x 2^-1, about 0.33333.
  const Case cases[] = {
      {1, 31, kMax, 0},
      {-1, 31, -kMax, 0},
      {2, 31, kMax, 1},
      {3, 31, static_cast<std::int32_t>((std::int64_t{1} << 32) / 3 - 3), 1},
      {kMax, 31, 1073741820, 30},
      {kMin, 31, -kMax, 31},
      {1 << 19, 12, kMax, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fixed_point_reciprocal(c.x, c.digits).value(),
              (FixedPointReciprocal{c.reciprocal, c.bits_over_unit}))
        << c.x;
  }
  EXPECT_EQ(fixed_point_reciprocal(0, 31).error().message(), "x should be nonzero");
  EXPECT_EQ(hw_fixed_point_reciprocal(0, 31).error().message(), "x should be nonzero");
}

// Both forms stay close to 1 / value(x) = reciprocal / 2^31 x 2^-bits_over_unit.
TEST(FixedPointReciprocal, CloseToTheRealReciprocal) {
  std::mt19937 rng(43);
  for (const auto kind : testing::kAllKinds) {
    npu_config::ScopedGlobalConfig config(testing::config_of_kind(kind));
    for (int i = 0; i < 20000; ++i) {
      // The random right shift spreads the samples over small and large magnitudes; without it
      // nearly all would be close to full width. The sign alternates with i.
      const std::int32_t x = static_cast<std::int32_t>(rng() >> (rng() % 31)) * (i % 2 ? 1 : -1);
      if (x == 0) continue;
      for (const bool hw : {false, true}) {
        const auto r = hw ? hw_fixed_point_reciprocal(x, 31) : fixed_point_reciprocal(x, 31);
        ASSERT_TRUE(r.has_value());
        // Scaled by the exponent the call returned, so a wrong num_bits_over_unit fails as surely
        // as a wrong mantissa. With x = 3 and one bit over unit this is 2^32 / 3.
        const double exact = std::ldexp(1.0, 31 + r->num_bits_over_unit) / x;
        // The integer form is good to a few units; the hardware form keeps
        // the divider's 24 bits, shifted left by bits_over_unit.
        const double tolerance =
            hw ? std::fabs(exact) * std::ldexp(1.0, -22) + std::ldexp(1.0, r->num_bits_over_unit)
               : 16.0;
        // For x = 3 the hardware form may miss by about 343: 2^32 / 3 x 2^-22 is 341, plus 2^1.
        ASSERT_NEAR(r->reciprocal, exact, tolerance) << x << " hw " << hw;
      }
    }
  }
}

TEST(HwFixedPointReciprocal, PowersOfTwoAndSigns) {
  for (const auto kind : testing::kAllKinds) {
    npu_config::ScopedGlobalConfig config(testing::config_of_kind(kind));
    EXPECT_EQ(hw_fixed_point_reciprocal(1, 31).value(), (FixedPointReciprocal{kMax, 0}));
    // The sign is carried by the mantissa, and the exponent depends on the magnitude: 1/4 is 2^-2.
    EXPECT_EQ(hw_fixed_point_reciprocal(-4, 31).value(), (FixedPointReciprocal{-kMax, 2}));
    EXPECT_EQ(hw_fixed_point_reciprocal(1 << 19, 12).value(), (FixedPointReciprocal{kMax, 0}));
    // 3: 1/1.5 through the divider (one unit low), kept to 31 - 1 bits.
    const auto r = hw_fixed_point_reciprocal(3, 31).value();
    EXPECT_EQ(r.num_bits_over_unit, 1);
    EXPECT_NEAR(r.reciprocal, (std::int64_t{1} << 32) / 3, 256);
    EXPECT_EQ(r.reciprocal % 2, 0);  // the low bit is zero after the shift
    // A value below one half in its format is refused, not shifted by a
    // negative amount.
    EXPECT_FALSE(hw_fixed_point_reciprocal(1, 40).has_value());
  }
}

TEST(InvSqrtQuantizedMultiplier, WorkedValues) {
  struct Case {
    std::int32_t input, reverse_shift;
    InvSqrtMultiplier want;
  };
  // The multiplier stands for multiplier / 2^31 x 2^shift when reverse_shift is -1. For 1 << 20
  // that is 2^28 x 2^-38 = 2^-10, or 1/1024. A reverse_shift of 1 flips the sign of the shift, and
  // an input of 0 gives the same result as 1.
  const Case cases[] = {
      {0, -1, {kMax, 0}},
      {1, -1, {kMax, 0}},
      {4, -1, {(1 << 30) + 4, 0}},
      {16, -1, {(1 << 29) + 2, 0}},
      {1 << 20, -1, {(1 << 28) + 1, -7}},
      {kMax, -1, {static_cast<std::int32_t>(std::ldexp(1.0, 43) / std::sqrt(2147483647.0)), -12}},
      {kMax, 1, {static_cast<std::int32_t>(std::ldexp(1.0, 43) / std::sqrt(2147483647.0)), 12}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inv_sqrt_quantized_multiplier(c.input, c.reverse_shift), c.want) << c.input;
  }
  // 2^31 / sqrt(2) is about 1518500250. The result for 2 falls short of it, by less than 2^20.
  const auto two = inv_sqrt_quantized_multiplier(2, -1);
  EXPECT_LT(two.multiplier, 1518500250);
  EXPECT_GT(two.multiplier, 1518500250 - (1 << 20));
  // The unary plus turns both lambdas into plain function pointers; their closure types differ and
  // could not share one initializer list.
  for (const auto f : {+[] { (void)inv_sqrt_quantized_multiplier(-1, -1); },
                       +[] { (void)hw_inv_sqrt_quantized_multiplier(-1, -1); }}) {
    try {
      f();
      // Reached only when no exception was thrown. Negative input is a broken precondition and
      // throws, unlike a zero passed to the reciprocal, which returns an error.
      ADD_FAILURE();
    } catch (const npu_utils::InvariantViolation& e) {
      EXPECT_EQ(e.text(), "assertion failed: input >= 0");
    }
  }
}

// multiplier x 2^(shift - 31) with reverse_shift -1 approximates
// 1/sqrt(input) x 2^... : both forms agree with the real value.
TEST(InvSqrtQuantizedMultiplier, BothFormsApproximateTheRealValue) {
  std::mt19937 rng(47);
  for (const auto kind : testing::kAllKinds) {
    npu_config::ScopedGlobalConfig config(testing::config_of_kind(kind));
    for (int i = 0; i < 20000; ++i) {
      // Shifting by at least one clears the sign bit, so the input is never negative.
      const std::int32_t input = static_cast<std::int32_t>(rng() >> (1 + rng() % 30));
      if (input < 32) continue;
      for (const bool hw : {false, true}) {
        const auto m = hw ? hw_inv_sqrt_quantized_multiplier(input, -1)
                          : inv_sqrt_quantized_multiplier(input, -1);
        // With reverse_shift -1, multiplier x 2^(shift - 31) is 1/sqrt(input).
        const double got = std::ldexp(static_cast<double>(m.multiplier), m.shift - 31);
        const double want = 1.0 / std::sqrt(static_cast<double>(input));
        // The ratio is tested because the results span several orders of magnitude, where one
        // absolute tolerance would not suit both ends.
        ASSERT_NEAR(got / want, 1.0, 4e-6) << input << " hw " << hw;
      }
    }
  }
}

}  // namespace
}  // namespace npu_alu
