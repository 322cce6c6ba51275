/*
 * Tests two single-precision units, an exponential built on lookup tables and a division that
 * rounds to nearest even. Both models work on raw bit patterns, so small wrappers convert to and
 * from float. Each unit gets hand-worked special cases and then a seeded random comparison with
 * the host's own arithmetic: the exponential may differ by a few units in the last place, while a
 * normal quotient must match exactly. Both units treat results below the normal range differently
 * from the host, so the random loops handle those separately.
 */
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "npu-alu/src/units/exp_unit.h"
#include "npu-alu/src/units/rounded_divide_unit.h"
#include "npu-alu/tests/test_support.h"

namespace npu_alu {
namespace {

using testing::bits;
using testing::value;
float exp_unit(float x) {
  return value(fp32_exp_model(bits(x)));
}

TEST(ExpUnit, WorkedValues) {
  EXPECT_EQ(exp_unit(1.0f), 2.71828175f);
  EXPECT_EQ(exp_unit(-1.0f), 0.367879450f);
  EXPECT_EQ(exp_unit(0.5f), 1.64872122f);
  EXPECT_EQ(exp_unit(2.0f), 7.38905621f);
  EXPECT_EQ(exp_unit(88.0f), 1.65163627e+38f);
  EXPECT_EQ(exp_unit(-87.0f), 1.64581145e-38f);
  const float inf = std::numeric_limits<float>::infinity();
  for (const float over : {88.7229f, 256.0f, 1e30f, inf}) EXPECT_EQ(exp_unit(over), inf) << over;
  // e^-87.34 is just below 2^-126, the smallest normal, and the unit returns +0 rather than a
  // subnormal.
  for (const float under : {-87.34f, -100.0f, -256.0f, -1e30f, -inf}) {
    EXPECT_EQ(bits(exp_unit(under)), 0u) << under;
  }
  for (const float one : {1e-10f, -1e-10f, 0.0f, -0.0f, std::bit_cast<float>(0x80000001u)}) {
    EXPECT_EQ(bits(exp_unit(one)), 0x3F800000u) << one;
  }
  EXPECT_EQ(fp32_exp_model(0xFF800123u), 0xFFC00123u);  // NaN: sign and payload kept, quiet
  EXPECT_EQ(fp32_exp_model(0x7FC00000u), 0x7FC00000u);
}

// The tables follow their rules: each entry is the nearest integer, and no
// exact value lies close enough to a half for the rounding to be in doubt.
TEST(ExpUnit, TablesAreTheRoundedRules) {
  const ExpTables& t = exp_tables();
  // The second assertion guards the first: an exact value within 1e-6 of a half could round either
  // way through errors in the double computation, so such an entry would prove nothing.
  auto check = [](std::uint32_t entry, double exact) {
    ASSERT_LE(std::fabs(entry - exact), 0.5) << exact;
    ASSERT_GT(std::fabs(std::fabs(entry - exact) - 0.5), 1e-6) << exact;
  };
  // The tables split a 26-bit binary fraction into 9, 8 and 9 bits, with steps of 2^-9, 2^-17 and
  // 2^-26. Entries are scaled by 2^28 = 268435456. The middle and fine tables hold 2^x - 1,
  // computed with expm1 because subtracting 1 from a value so near 1 would lose digits.
  for (int i = 0; i < 512; ++i) check(t.coarse[i], std::exp2(28.0 + i / 512.0));
  for (int k = 0; k < 256; ++k) check(t.middle[k], std::expm1(k / 131072.0 * M_LN2) * 268435456.0);
  for (int j = 0; j < 512; ++j) check(t.fine[j], std::expm1(j / 67108864.0 * M_LN2) * 268435456.0);
  EXPECT_EQ(t.coarse[0], 1u << 28);
  EXPECT_EQ(t.middle[0], 0u);
  EXPECT_EQ(t.fine[0], 0u);
}

// Over the whole normal range the unit stays within a few units of expf.
TEST(ExpUnit, CloseToTheLibraryOverTheRange) {
  std::mt19937 rng(29);
  std::uniform_real_distribution<float> dist(-87.0f, 88.5f);
  for (int i = 0; i < 500000; ++i) {
    const float x = dist(rng);
    const float want = std::exp(x);
    // The library may return a subnormal near the lower end, where the unit gives 0, so distance
    // in units would mean nothing.
    if (want < std::numeric_limits<float>::min()) continue;
    // Both results are positive, so the difference of their bit patterns counts the floats between
    // them; 64 bits keep it signed.
    const auto diff = static_cast<std::int64_t>(bits(exp_unit(x))) - bits(want);
    ASSERT_LE(std::abs(diff), 4) << x;
  }
}

float rne_divide(float a, float b) {
  return value(fp32_divide_rne_model(bits(a), bits(b)));
}

TEST(RoundedDivideUnit, SpecialClasses) {
  const std::uint32_t nan = 0x7FC00000u, inf = 0x7F800000u, sub = 0x00000003u;
  struct Case {
    std::uint32_t a, b, want;
  };
  // A subnormal operand counts as a zero of its sign, so sub / -0 is a NaN and 1.0 / sub is
  // infinity. Results below the normal range become signed zeros, apart from the case noted in the
  // table.
  const Case cases[] = {
      {0, 0, nan},
      {sub, 0x80000000u, nan},
      {inf, 0xFF800000u, nan},
      {0x7F800001u, bits(1.0f), nan},
      {bits(1.0f), 0xFFC00000u, nan},
      {bits(1.0f), 0, inf},
      {bits(-1.0f), 0, 0xFF800000u},
      {bits(1.0f), sub, inf},
      {inf, bits(-2.0f), 0xFF800000u},
      {0x80000000u, bits(2.0f), 0x80000000u},
      {sub, bits(2.0f), 0},
      {bits(2.0f), 0xFF800000u, 0x80000000u},
      {0x00FFFFFFu, bits(2.0f), 0x00800000u},  // truncated significand all ones: smallest normal
      {0x00FFFFFEu, bits(2.0f), 0},
      {0x00800000u, bits(4.0f), 0},
      {0x7F7FFFFFu, bits(0.5f), inf},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fp32_divide_rne_model(c.a, c.b), c.want) << std::hex << c.a << " / " << c.b;
  }
  EXPECT_EQ(rne_divide(1.0f, 3.0f), 0.333333343f);
}

// Normal operands with a normal quotient give IEEE division's result.
TEST(RoundedDivideUnit, CorrectlyRoundedOnMillionsOfPairs) {
  std::mt19937 rng(31);
  int checked = 0;
  for (int i = 0; i < 3000000; ++i) {
    // Keeps a random sign and fraction and sets the exponent field to 1 through 254, so both
    // operands are normal.
    const std::uint32_t a = (rng() & 0x807FFFFFu) | ((1 + rng() % 254) << 23);
    const std::uint32_t b = (rng() & 0x807FFFFFu) | ((1 + rng() % 254) << 23);
    const float q = value(a) / value(b);
    const std::uint32_t qb = bits(q);
    const std::uint32_t qexp = (qb >> 23) & 0xFF;
    if (qexp == 0 || qexp == 0xFF) {
      // Below the normal range: a signed zero or the smallest normal; above:
      // infinity.
      const std::uint32_t got = fp32_divide_rne_model(a, b);
      const std::uint32_t sign = (a ^ b) & 0x80000000u;
      if (qexp == 0xFF) {
        ASSERT_EQ(got, sign | 0x7F800000u);
      } else {
        ASSERT_TRUE(got == sign || got == (sign | 0x00800000u)) << std::hex << a << " / " << b;
      }
      continue;
    }
    ++checked;
    ASSERT_EQ(fp32_divide_rne_model(a, b), qb) << std::hex << a << " / " << b;
  }
  // Makes sure that most pairs reached the exact comparison and not the looser range checks.
  EXPECT_GT(checked, 2000000);
}

}  // namespace
}  // namespace npu_alu
