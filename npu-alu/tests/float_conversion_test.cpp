/*
 * Checks the conversions between f32 and 32-bit fixed point, the canonical form of f32 values, and
 * the hardware exp and divide. A code x at integer width w stands for x * 2^(w - 31), so width 0
 * covers [-1, 1). The chip kind reaches a conversion either as an argument or through a
 * configuration installed around the call. Worked values pin the edges, and a reference computed
 * in double covers random codes.
 */
#include "npu-alu/src/float_conversion.h"

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "npu-alu/tests/chip_kinds.h"
#include "npu-alu/tests/test_support.h"
#include "npu-utils/src/invariant.h"

namespace npu_alu {
namespace {

using npu_config::ArchitectureKind;
using npu_config::ScopedGlobalConfig;
using testing::config_of_kind;

using testing::bits;
using testing::kMax;
using testing::kMin;
const float kFloatNaN = std::numeric_limits<float>::quiet_NaN();
const float kFloatInf = std::numeric_limits<float>::infinity();

TEST(F32ToFixedPoint, WorkedValues) {
  struct Case {
    float x;
    std::uint32_t width;
    std::int32_t want;
  };
  // The code is x * 2^(31 - width), halves rounded away from zero, clamped to the int32 range. 1.0
  // at width 0 would need 2^31 and gives kMax; 2^-32 is half a step and gives 1, while 2^-33 is a
  // quarter and gives 0. A NaN goes to the end its sign bit selects.
  const Case cases[] = {
      {kFloatNaN, 0, kMax},
      {-kFloatNaN, 0, kMin},
      {kFloatInf, 0, kMax},
      {-kFloatInf, 5, kMin},
      {1.0f, 0, kMax},
      {-1.0f, 0, kMin},
      {0.5f, 0, 1 << 30},
      {std::ldexp(1.0f, -32), 0, 1},
      {-std::ldexp(1.0f, -32), 0, -1},
      {2.5f, 31, 3},
      {-2.5f, 31, -3},
      {1.0f, 3, 1 << 28},
      {std::ldexp(1.0f, -33), 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f32_to_fixed_point(c.x, c.width), c.want) << c.x << " w" << c.width;
  }
}

TEST(FixedPoint, WidthOf32OrMoreStopsFirst) {
  // Unary plus turns both lambdas into one function pointer type, which the braced list needs. NaN
  // and 0 have a defined result at a valid width, so the throw shows that the width is checked
  // before the value.
  for (const auto call : {+[] { (void)f32_to_fixed_point(kFloatNaN, 32); },
                          +[] { (void)fixed_point_to_f32(0, 40, ArchitectureKind::Tamrel); }}) {
    try {
      call();
      ADD_FAILURE();
    } catch (const npu_utils::InvariantViolation& e) {
      EXPECT_EQ(e.text(), "assertion failed: integer_width < 32");
    }
  }
}

TEST(FixedPointToF32, WorkedValuesOnEveryKind) {
  for (const auto kind : testing::kAllKinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    ScopedGlobalConfig config(config_of_kind(kind));
    // Compared as bits because -0.0 would also equal 0.0f.
    for (std::uint32_t w = 0; w < 32; ++w) EXPECT_EQ(bits(fixed_point_to_f32(0, w)), 0u);
    EXPECT_EQ(fixed_point_to_f32(kMin, 0), -1.0f);
    EXPECT_EQ(fixed_point_to_f32(kMin, 7), -128.0f);
    EXPECT_EQ(fixed_point_to_f32(1, 31), 1.0f);
    EXPECT_EQ(fixed_point_to_f32(1 << 28, 3), 1.0f);
    // 2^31 - 1 lies 127/128 of a unit above the float below it, so both rounding rules go up to
    // 2^31.
    EXPECT_EQ(fixed_point_to_f32(kMax, 31), 2147483648.0f);
    EXPECT_EQ(fixed_point_to_f32(-3, 31), -3.0f);
    EXPECT_EQ(fixed_point_to_f32(1, 0), std::ldexp(1.0f, -31));
  }
}

TEST(FixedPointToF32, RoundingRuleDependsOnTheChipKind) {
  struct Case {
    std::int32_t x;
    float second_generation;
    float others;
  };
  // From 2^30 up to 2^31 floats are 128 apart, so 66 is just over half a unit: nearest even goes
  // up, while the other rule truncates until 96, three quarters.
  const Case cases[] = {
      {33554431, 33554432.0f, 33554430.0f},             // an exact half
      {(1 << 30) + 66, 1073741952.0f, 1073741824.0f},   // just above a half
      {(1 << 30) + 96, 1073741952.0f, 1073741952.0f},   // three quarters: both up
      {(1 << 30) + 64, 1073741824.0f, 1073741824.0f},   // a half below an even code
      {(1 << 30) + 192, 1073742080.0f, 1073741952.0f},  // a half below an odd code
  };
  for (const auto kind : testing::kAllKinds) {
    ScopedGlobalConfig config(config_of_kind(kind));
    for (const auto& c : cases) {
      const float want = kind == ArchitectureKind::Corvanta ? c.second_generation : c.others;
      EXPECT_EQ(fixed_point_to_f32(c.x, 31), want) << c.x << " kind " << static_cast<int>(kind);
      EXPECT_EQ(fixed_point_to_f32(-c.x, 31), -want) << c.x;
    }
  }
}

// Reference: the exact value, rounded to nearest even (second generation) or
// rounded toward zero and up only from three quarters of a unit (others).
float reference_fixed_to_f32(std::int32_t x, std::uint32_t w, bool nearest_even) {
  // An int32 fits the 53 bits of a double and the scale is a power of two, so nothing is rounded
  // yet.
  const double exact = std::ldexp(static_cast<double>(x), static_cast<int>(w) - 31);
  if (nearest_even) return static_cast<float>(exact);
  const double magnitude = std::fabs(exact);
  int e = 0;
  std::frexp(magnitude, &e);
  // frexp puts magnitude in [2^(e - 1), 2^e), where a 24-bit significand steps by 2^(e - 24). For
  // 2^30 + 96 at width 31, e is 31 and the unit 128; the remainder 96 is exactly 0.75 of it and
  // goes up.
  const double unit = std::ldexp(1.0, e - 24);
  const double truncated = std::floor(magnitude / unit) * unit;
  const double rounded = (magnitude - truncated) >= 0.75 * unit ? truncated + unit : truncated;
  return static_cast<float>(std::copysign(rounded, exact));
}

TEST(FixedPointToF32, MatchesTheExactStatementOnRandomValues) {
  std::mt19937 rng(17);
  for (const bool nearest_even : {true, false}) {
    const ArchitectureKind kind =
        nearest_even ? ArchitectureKind::Corvanta : ArchitectureKind::Tamrel;
    for (int i = 0; i < 300000; ++i) {
      // Random values of every magnitude, with random low bits.
      const auto x = static_cast<std::int32_t>(rng()) >> (rng() % 32);
      const std::uint32_t w = rng() % 32;
      if (x == 0) continue;
      ASSERT_EQ(bits(fixed_point_to_f32(x, w, kind)),
                bits(reference_fixed_to_f32(x, w, nearest_even)))
          << x << " w" << w << " nearest " << nearest_even;
    }
  }
}

TEST(CanonicalizeF32, OnlyTheSecondGenerationNormalises) {
  const float subnormal = std::bit_cast<float>(0x00000001u);
  const float negative_subnormal = std::bit_cast<float>(0x80000001u);
  const float negative_nan = std::bit_cast<float>(0xFFC00000u);
  // The exponent is all ones and the top mantissa bit clear, a signaling NaN, so its bits must
  // survive on the kinds that do not normalise.
  const float payload_nan = std::bit_cast<float>(0x7F800123u);
  for (const auto kind : testing::kAllKinds) {
    ScopedGlobalConfig config(config_of_kind(kind));
    const bool second = kind == ArchitectureKind::Corvanta;
    EXPECT_EQ(bits(canonicalize_f32(subnormal)), second ? 0u : 1u);
    EXPECT_EQ(bits(canonicalize_f32(negative_subnormal)), second ? 0x80000000u : 0x80000001u);
    EXPECT_EQ(bits(canonicalize_f32(negative_nan)), second ? 0x7FC00000u : 0xFFC00000u);
    EXPECT_EQ(bits(canonicalize_f32(payload_nan)), second ? 0x7FC00000u : 0x7F800123u);
    // 2^-126 is the smallest normal float, the first magnitude that must not be flushed.
    for (const float keep : {1.0f, -0.0f, kFloatInf, -kFloatInf, std::ldexp(1.0f, -126), 3.0e38f}) {
      EXPECT_EQ(bits(canonicalize_f32(keep)), bits(keep));
    }
  }
}

TEST(HardwareEntryPoints, ExpAndDivide) {
  EXPECT_EQ(hw_exp(1.0f), 2.71828175f);
  EXPECT_EQ(hw_exp(0.0f), 1.0f);
  EXPECT_EQ(hw_fp_divide(1.0f, 3.0f), 0.333333343f);
  // A NaN never equals itself, so the bits are compared, which also pins its sign as positive.
  EXPECT_EQ(bits(hw_fp_divide(0.0f, 0.0f)), 0x7FC00000u);
  EXPECT_EQ(bits(hw_fp_divide(-1.0f, 0.0f)), 0xFF800000u);
}

}  // namespace
}  // namespace npu_alu
