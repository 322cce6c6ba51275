/*
 * Pins sigmoid, silu, softplus, tanh, erf, gelu and elu to expected values, mostly with exact
 * equality. Ordinary inputs are mixed with the places where a formula overflows, cancels or meets
 * a signed zero, infinity or NaN. Several of those results differ from the mathematical limit and
 * are fixed here as they stand.
 */
#include "npu-alu/src/element_functions.h"

#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace npu_alu {
namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Compares encodings, since == treats -0.0 and 0.0 as equal and no NaN as equal to itself.
std::uint64_t double_bits(double d) {
  return std::bit_cast<std::uint64_t>(d);
}

TEST(ElementFunctions, SigmoidAndSilu) {
  EXPECT_EQ(sigmoid(0.0), 0.5);
  EXPECT_EQ(sigmoid(1.0), 0.7310585786300049);
  // exp(710) exceeds the double range, so a plain e^x / (1 + e^x) would be inf / inf here.
  EXPECT_EQ(sigmoid(710.0), 1.0);
  EXPECT_EQ(sigmoid(kInf), 1.0);
  EXPECT_EQ(sigmoid(-kInf), 0.0);
  EXPECT_EQ(sigmoid(-800.0), 0.0);
  // A NaN input gives a number chosen by the NaN's sign bit, not a NaN.
  EXPECT_EQ(sigmoid(kNaN), 1.0);
  EXPECT_EQ(sigmoid(-kNaN), -1.0);
  EXPECT_EQ(silu(1.0), 0.7310585786300049);
  EXPECT_EQ(silu(1000.0), 1000.0);
  // The limit is 0, but the product -inf x sigmoid(-inf) is -inf x 0, a NaN.
  EXPECT_TRUE(std::isnan(silu(-kInf)));
  EXPECT_EQ(double_bits(silu(-0.0)), double_bits(-0.0));
}

TEST(ElementFunctions, SoftplusTanhErf) {
  EXPECT_EQ(softplus(0.0), 0.6931471805599453);
  // 1 + e^-40 rounds to 1 in a double, and its logarithm is 0.
  EXPECT_EQ(softplus(-40.0), 0.0);
  EXPECT_EQ(softplus(710.0), kInf);
  EXPECT_EQ(tanh(0.5), 0.46211715726000974);
  EXPECT_EQ(tanh(20.0), 1.0);
  EXPECT_EQ(tanh(354.0), 1.0);
  // Past exp's range: 1, not inf / inf.
  EXPECT_EQ(tanh(355.0), 1.0);
  EXPECT_EQ(tanh(std::numeric_limits<double>::infinity()), 1.0);
  EXPECT_EQ(tanh(-400.0), -1.0);
  // The sign of a negative zero is lost, unlike in silu and elu.
  EXPECT_EQ(double_bits(tanh(-0.0)), double_bits(0.0));
  EXPECT_EQ(erf(kInf), 1.0);
  EXPECT_EQ(erf(0.5f), static_cast<float>(std::erf(0.5)));
}

TEST(ElementFunctions, GeluForms) {
  EXPECT_NEAR(gelu(1.0), 0.8413447460685, 1e-12);
  EXPECT_NEAR(gelu(-1.0), -0.1586552539315, 1e-12);
  // The true value is about -7.6e-23; the expected result is a negative zero.
  EXPECT_EQ(double_bits(gelu(-10.0)), double_bits(-0.0));
  EXPECT_TRUE(std::isnan(gelu(-kInf)));
  EXPECT_EQ(gelu(kInf), kInf);
  EXPECT_EQ(gelu(1.0f), 0.841344714f);
  EXPECT_EQ(gelu(-1.0f), -0.158655256f);
  EXPECT_EQ(gelu(2.0f), 1.95449972f);
  EXPECT_EQ(gelu(0.0f), 0.0f);
  EXPECT_TRUE(std::isnan(gelu(-std::numeric_limits<float>::infinity())));
  using npu_utils::bf16;
  EXPECT_EQ(gelu(bf16::one()).to_bits(), 0x3F57);
  EXPECT_EQ(gelu(bf16::from_f32(-1.0f)).to_bits(), 0xBE22);
  EXPECT_EQ(gelu(bf16::from_f32(3.0f)).to_bits(), 0x4040);
  EXPECT_EQ(gelu(bf16::zero()).to_bits(), 0x0000);
  EXPECT_EQ(gelu(bf16::from_bits(0x7F81)).to_bits(), 0x7FC1);  // a NaN widens quiet and stays
}

TEST(ElementFunctions, Elu) {
  EXPECT_EQ(elu(-1.0, 1.0f), -0.6321205588285577);
  EXPECT_EQ(double_bits(elu(-0.0, 1.0f)), double_bits(-0.0));
  EXPECT_EQ(double_bits(elu(kNaN, 1.0f)), double_bits(kNaN));
  EXPECT_EQ(elu(3.5, 1.0f), 3.5);
  EXPECT_EQ(elu(-kInf, 1.0f), -1.0);
  // alpha is the f32 0.1, widened exactly.
  EXPECT_EQ(elu(-kInf, 0.1f), -0.100000001490116119384765625);
}

}  // namespace
}  // namespace npu_alu
