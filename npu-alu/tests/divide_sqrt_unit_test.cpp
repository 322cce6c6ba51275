#include "npu-alu/src/units/divide_sqrt_unit.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include <gtest/gtest.h>

#include "npu-alu/tests/test_support.h"

namespace npu_alu {
namespace {

using testing::bits;
using testing::value;
std::uint32_t divide(float a, float b) {
  return fp32_divide_model(bits(a), bits(b));
}

TEST(DivideUnit, IsOneUnitLowOnSomeQuotients) {
  const float one_ulp_low[][2] = {{1.0f, 3.0f}, {1.0f, 1.5f}, {1.5f, 1.0f + std::ldexp(1.0f, -23)}};
  for (const auto& q : one_ulp_low) {
    EXPECT_EQ(divide(q[0], q[1]), bits(q[0] / q[1]) - 1) << q[0] << " / " << q[1];
  }
  EXPECT_EQ(divide(1.0f, 3.0f) & 0xFF, 0xAAu);
  EXPECT_EQ(value(divide(6.0f, 3.0f)), 2.0f);
  EXPECT_EQ(value(divide(7.0f, 0.25f)), 28.0f);
  EXPECT_EQ(value(divide(-1.75f, 2.0f)), -0.875f);
}

TEST(DivideUnit, SpecialOperands) {
  const std::uint32_t inf = 0x7F800000u, nan = 0x7FC00000u, subnormal = 0x00000005u;
  struct Case {
    std::uint32_t a, b, want;
  };
  const Case cases[] = {
      {0, 0, inf},                    // 0 / 0: +inf, not NaN
      {0x80000000u, subnormal, inf},  // 0 / subnormal, whatever the signs
      {inf, nan, inf},                // infinite class both
      {0xFF800000u, 0xFF800000u, inf},
      {nan | 0x80000000u, bits(2.0f), 0xFF800000u},  // NaN / 2: infinity of the sign xor
      {bits(2.0f), nan, 0},                          // 2 / NaN: zero of the sign xor
      {bits(-2.0f), nan, 0x80000000u},
      {bits(1.0f), 0x80000000u, 0xFF800000u},
      {subnormal, bits(3.0f), 0},
      {0x00FFFFFFu, bits(2.0f), 0x00800000u},  // E = 0 with all ones: smallest normal
      {0x00800000u, bits(2.0f), 0},            // E = 0 otherwise: zero
      {0x7F7FFFFFu, bits(0.5f), inf},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fp32_divide_model(c.a, c.b), c.want) << std::hex << c.a << " / " << c.b;
  }
}

// The quotient is never above the correctly rounded one and at most one unit
// below it; a power-of-two divisor and equal significands are exact.
TEST(DivideUnit, WithinOneUnitBelowOnRandomNormalOperands) {
  std::mt19937 rng(23);
  int low = 0;
  const int n = 1000000;
  for (int i = 0; i < n; ++i) {
    const std::uint32_t a = (rng() & 0x807FFFFFu) | ((100 + rng() % 56) << 23);
    const std::uint32_t b = (rng() & 0x807FFFFFu) | ((100 + rng() % 56) << 23);
    const std::uint32_t exact = bits(value(a) / value(b));
    const std::uint32_t got = fp32_divide_model(a, b);
    ASSERT_TRUE(got == exact || got + 1 == exact) << std::hex << a << " / " << b;
    low += got != exact;
    const std::uint32_t pow2 = b & 0xFF800000u;
    ASSERT_EQ(fp32_divide_model(a, pow2), bits(value(a) / value(pow2)));
  }
  // About one quotient in five is one unit low.
  EXPECT_GT(low, n / 10);
  EXPECT_LT(low, n / 3);
}

TEST(SqrtUnit, SpecialOperands) {
  const std::uint32_t inf = 0x7F800000u;
  struct Case {
    std::uint32_t a, want;
  };
  const Case cases[] = {
      {bits(-1.0f), inf},
      {0x80000000u, 0x80000000u},
      {0x00000001u, 0},
      {0x80000001u, 0x80000000u},
      {inf, inf},
      {0xFF800000u, inf},
      {0x7FC00000u, inf},
      {0xFFC00001u, inf},
      {bits(4.0f), bits(2.0f)},
      {bits(2.0f), bits(std::sqrt(2.0f))},
      {0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(fp32_sqrt_model(c.a), c.want) << std::hex << c.a;
}

// Correctly rounded: every positive normal pattern gives sqrtf's result.
void check_sqrt_stride(std::uint64_t stride) {
  for (std::uint64_t p = 0x00800000u; p < 0x7F800000u; p += stride) {
    const auto a = static_cast<std::uint32_t>(p);
    ASSERT_EQ(fp32_sqrt_model(a), bits(std::sqrt(value(a)))) << std::hex << a;
  }
}

TEST(SqrtUnit, CorrectlyRoundedOnAStridedSweep) {
  check_sqrt_stride(331);
}

// Every f32 pattern (run by hand: --gtest_also_run_disabled_tests).
TEST(SqrtUnit, DISABLED_CorrectlyRoundedOnEveryPattern) {
  for (std::uint64_t p = 0; p < (std::uint64_t{1} << 32); ++p) {
    const auto a = static_cast<std::uint32_t>(p);
    const std::uint32_t exp = (a >> 23) & 0xFF;
    std::uint32_t want = 0;
    if (exp == 0xFF || ((a >> 31) != 0 && exp != 0)) {
      want = 0x7F800000u;
    } else if (exp == 0) {
      want = a & 0x80000000u;
    } else {
      want = bits(std::sqrt(value(a)));
    }
    ASSERT_EQ(fp32_sqrt_model(a), want) << std::hex << a;
  }
}

}  // namespace
}  // namespace npu_alu
