/*
 * Checks the exact encoding of negative infinity for five floating types: sign bit set, exponent
 * field all ones, fraction zero.
 */
#include "npu-utils/src/numbers/neg_infinity.h"

#include <bit>
#include <cstdint>

#include <gtest/gtest.h>

namespace npu_utils {
namespace {

TEST(NegInfinity, BitsOfEveryFloatingHostType) {
  EXPECT_EQ(std::bit_cast<std::uint32_t>(neg_infinity<float>()), 0xFF800000u);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(neg_infinity<double>()), 0xFFF0000000000000ull);
  EXPECT_EQ(neg_infinity<bf16>().to_bits(), 0xFF80);
  EXPECT_EQ(neg_infinity<f16>().to_bits(), 0xFC00);
  EXPECT_EQ(neg_infinity<f8_e5>().to_bits(), 0xFC);
  // Each is below the format's lowest finite value.
  EXPECT_LT(neg_infinity<bf16>(), bf16::min_value());
  // These two are compared after widening to f64, so the ordering does not depend on the narrow
  // type's own operators.
  EXPECT_LT(neg_infinity<f16>().to_f64(), f16::min_value().to_f64());
  EXPECT_LT(neg_infinity<f8_e5>().to_f64(), f8_e5::min_value().to_f64());
}

}  // namespace
}  // namespace npu_utils
