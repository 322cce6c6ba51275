#include "npu-alu/src/unary_values.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "npu-alu/tests/library_values.h"

namespace npu_alu {
namespace {

using testing::expect_library_values;

// Specials (NaNs quiet and signalling of both signs, infinities, zeros, the
// subnormal and normal ends), 300 units in the last place around both signs
// of each rule's edges (where the vectors stop, where results overflow,
// underflow or round to 1, where exp(x) - 1 cancels), an even spread of
// every pattern and random patterns. The whole 2^32 is checked by the
// benchmark BM_UnaryEveryFloat.
std::vector<std::uint32_t> rule_patterns(std::uint32_t stride) {
  std::vector<std::uint32_t> patterns = {0x7FC0'0000u, 0xFFC0'0001u, 0x7FA0'0003u, 0xFF80'0001u,
                                         0x7F80'0000u, 0xFF80'0000u, 0x0000'0000u, 0x8000'0000u,
                                         0x0000'0001u, 0x8000'0001u, 0x007F'FFFFu, 0x0080'0000u,
                                         0x7F7F'FFFFu, 0xFF7F'FFFFu};
  for (const float edge : {700.0f, 350.0f, 354.9f, 88.72f, 103.97f, 87.3f, 17.0f, 37.0f, 1.0f,
                           1e-4f, 1e-8f, 0x1p-40f, 0x1p-54f, 0.5f})
    for (const float signed_edge : {edge, -edge})
      for (int d = -300; d <= 300; ++d)
        patterns.push_back(std::bit_cast<std::uint32_t>(signed_edge) + d);
  for (std::uint32_t p = 0; p < 0x8000'0000u; p += stride) {
    patterns.push_back(p);
    patterns.push_back(p | 0x8000'0000u);
  }
  std::mt19937 rng(13);
  for (int i = 0; i < 100'000; ++i) patterns.push_back(static_cast<std::uint32_t>(rng()));
  return patterns;
}

struct RuleCase {
  const char* name;
  UnaryRule rule;
  float alpha;
};

TEST(UnaryValues, GiveTheRulesValuesBitForBit) {
  const std::vector<std::uint32_t> patterns = rule_patterns(2053);
  for (const RuleCase& c :
       {RuleCase{"sigmoid", UnaryRule::Sigmoid, 0.0f}, RuleCase{"silu", UnaryRule::Silu, 0.0f},
        RuleCase{"tanh", UnaryRule::Tanh, 0.0f}, RuleCase{"exp", UnaryRule::Exp, 0.0f},
        RuleCase{"elu 1", UnaryRule::Elu, 1.0f}, RuleCase{"elu 0.1", UnaryRule::Elu, 0.1f},
        RuleCase{"elu 0", UnaryRule::Elu, 0.0f}, RuleCase{"elu -1.5", UnaryRule::Elu, -1.5f},
        RuleCase{"sqrt", UnaryRule::Sqrt, 0.0f}, RuleCase{"abs", UnaryRule::Abs, 0.0f}}) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(unary_rule_in_vectors(c.rule));
    expect_library_values(
        c.name, patterns, [&](std::vector<float>& v) { unary_floats_in_place(v, c.rule, c.alpha); },
        [&](float x) {
          return static_cast<float>(unary_value(static_cast<double>(x), c.rule, c.alpha));
        },
        {1, 3, 5, 7, 9, 255, 257, 1029});
  }
  EXPECT_FALSE(unary_rule_in_vectors(UnaryRule::Log));
}

TEST(UnaryValues, IntegerPowersGiveTheLibrarysValuesBitForBit) {
  const std::vector<std::uint32_t> patterns = rule_patterns(16411);
  for (int n = 0; n <= 16; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(integer_power_served(n));
    expect_library_values(
        "pow", patterns, [&](std::vector<float>& v) { integer_power_in_place(v, n); },
        [&](float b) { return static_cast<float>(std::pow(static_cast<double>(b), n)); },
        {1, 7, 257});
  }
  for (const double p : {-1.0, 2.5, 17.0, -0.5, std::nan("")})
    EXPECT_FALSE(integer_power_served(p));
}

}  // namespace
}  // namespace npu_alu
