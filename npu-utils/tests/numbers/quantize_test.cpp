/*
 * Pins down the mapping between real values and integer codes. Quantising divides by the scale,
 * rounds halves away from zero, adds the zero point and clamps to the code type; dequantising
 * multiplies the difference of code and zero point by the scale. Code types of up to 32 bits stop
 * on an unusable scale, while 64-bit integers and floating types ignore scale and zero point and
 * convert the value directly. The integer tables share one templated checker, and the last test
 * joins both directions over the 8-bit codes.
 */
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "npu-utils/src/invariant.h"
#include "npu-utils/src/numbers/quantize.h"
#include "npu-utils/tests/special_values.h"

namespace npu_utils {
namespace {

using npu_utils::test_values::kInf;
using npu_utils::test_values::kNaN;

// The stop text of `f`, or "" when it returns normally.
std::string stop_text(const std::function<void()>& f) {
  // Only InvariantViolation is turned into text; another exception type passes through to the
  // test. A normal return gives "", which matches none of the expected stop texts.
  try {
    f();
  } catch (const InvariantViolation& e) {
    return e.text();
  }
  return "";
}

TEST(IsValidScale, FiniteAndNonZero) {
  EXPECT_FALSE(is_valid_scale(0.0));
  EXPECT_FALSE(is_valid_scale(-0.0));
  EXPECT_FALSE(is_valid_scale(kInf));
  EXPECT_FALSE(is_valid_scale(-kInf));
  EXPECT_FALSE(is_valid_scale(kNaN));
  EXPECT_TRUE(is_valid_scale(-1.0));
  // Even the smallest subnormal counts as valid. Dividing by so small a scale can overflow to
  // infinity, which quantising then has to saturate.
  EXPECT_TRUE(is_valid_scale(std::numeric_limits<double>::denorm_min()));
  EXPECT_TRUE(is_valid_scale(std::numeric_limits<double>::max()));
}

TEST(Quantize, AbnormalScaleStops) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "abnormal scale: 0"},      {-0.0, "abnormal scale: -0"},  {kInf, "abnormal scale: inf"},
      {-kInf, "abnormal scale: -inf"}, {kNaN, "abnormal scale: NaN"},
  };
  for (auto [scale, text] : cases) {
    EXPECT_EQ(stop_text([&] { (void)quantize<std::int8_t>(1.0, 0, scale); }), text);
    EXPECT_EQ(stop_text([&] { (void)quantize<i4>(1.0, 0, scale); }), text);
    // The scale is rejected even for an infinite value, which would clamp to a limit under a valid
    // scale.
    EXPECT_EQ(stop_text([&] { (void)quantize<std::uint8_t>(kInf, 0, scale); }), text);
    EXPECT_EQ(stop_text([&] { (void)dequantize<std::int8_t>(1, 0, scale); }), text);
    EXPECT_EQ(stop_text([&] { (void)dequantize<std::uint8_t>(1, 0, scale); }), text);
    EXPECT_EQ(stop_text([&] { (void)dequantize<std::int32_t>(1, 0, scale); }), text);
  }
  // Non-quantised types ignore the scale.
  EXPECT_EQ(quantize<float>(1.5, 7, 0.0), 1.5f);
  // The zero point is ignored too: 2.5 rounds away from zero to 3, with no 7 added.
  EXPECT_EQ(quantize<std::int64_t>(2.5, 7, kNaN), 3);
}

// The zero point is a full 32-bit value and may lie outside the code type's range, such as 500 for
// an 8-bit code. The expected code is 64 bits wide so that one table type serves every width.
struct QuantizeCase {
  double value;
  std::int32_t zero_point;
  double scale;
  std::int64_t expected;
};

template <typename T>
void check_quantize(const std::vector<QuantizeCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.value << " " << c.zero_point << " " << c.scale);
    // i4 is a class and is read through to_i32. The other codes are cast to 64 bits, which also
    // makes a failure print 8-bit codes as numbers and not as characters.
    if constexpr (std::is_same_v<T, i4>) {
      EXPECT_EQ(quantize<i4>(c.value, c.zero_point, c.scale).to_i32(), c.expected);
    } else {
      EXPECT_EQ(static_cast<std::int64_t>(quantize<T>(c.value, c.zero_point, c.scale)), c.expected);
    }
  }
}

TEST(Quantize, I8) {
  // A NaN counts as 0, so the result is the zero point after clamping: 5 stays 5, but 500 becomes
  // 127. A negative scale is accepted and flips the sign: 1 / -0.5 = -2. With a zero point, 1 /
  // 0.25 = 4 and 4 + 3 = 7.
  check_quantize<std::int8_t>({
      {0.5, 0, 1.0, 1},
      {-0.5, 0, 1.0, -1},
      {2.5, 0, 1.0, 3},
      {1.0, 3, 0.25, 7},
      {-1000.0, 0, 1.0, -128},
      {kInf, 100, 1.0, 127},
      {-kInf, -100, 1.0, -128},
      {kNaN, 5, 1.0, 5},
      {kNaN, 500, 1.0, 127},
      {1.0, 0, -0.5, -2},
  });
}

TEST(Quantize, U8) {
  check_quantize<std::uint8_t>({
      {-1.0, 10, 0.1, 0},
      {kNaN, 300, 1.0, 255},
      {0.0, 128, 2.0 / 255, 128},
      {1.0, 128, 2.0 / 255, 255},  // 127.5 rounds to 128, 256 clamps
      {kInf, 0, 1.0, 255},
      {-kInf, 200, 1.0, 0},
  });
}

TEST(Quantize, I16AndI32) {
  // -2.5 rounds to -3 and the zero point 1 brings it to -2. The zero point -40000 is below the
  // 16-bit range, so the NaN row ends at the lower limit.
  check_quantize<std::int16_t>({
      {1e9, 0, 1.0, 32767},
      {-2.5, 1, 1.0, -2},
      {kNaN, -40000, 1.0, -32768},
  });
  // With the zero point already at a limit, INT32_MAX + 10 would overflow 32-bit arithmetic, so
  // the sum has to stay at the limit.
  check_quantize<std::int32_t>({
      {1e300, 5, 1.0, INT32_MAX},
      {-1e300, -5, 1.0, INT32_MIN},
      {10.0, INT32_MAX, 1.0, INT32_MAX},  // saturating addition
      {-10.0, INT32_MIN, 1.0, INT32_MIN},
      {1e300, 0, 1e-300, INT32_MAX},  // the quotient overflows to inf
      {kInf, 0, 1.0, INT32_MAX},
  });
}

TEST(Quantize, I4) {
  // In f64, 0.3 / 0.1 comes out just below 3. Rounding gives 3 and then 3 + 2 = 5, where
  // truncation would give 4.
  check_quantize<i4>({
      {100.0, 0, 1.0, 7},
      {kInf, 0, 1.0, 7},
      {-9.0, 0, 1.0, -8},
      {-kInf, 3, 1.0, -8},
      {0.3, 2, 0.1, 5},
      {kNaN, -20, 1.0, -8},
  });
}

TEST(Quantize, NonQuantisedTypes) {
  EXPECT_EQ(quantize<std::int64_t>(-2.5, 0, 1.0), -3);
  // 1e19 lies above 2^63, about 9.22e18, so the integer saturates; the float case below overflows
  // to infinity instead of clamping to its largest finite value.
  EXPECT_EQ(quantize<std::int64_t>(1e19, 0, 1.0), INT64_MAX);
  EXPECT_EQ(quantize<std::int64_t>(-kInf, 0, 1.0), INT64_MIN);
  EXPECT_EQ(quantize<std::int64_t>(kNaN, 0, 1.0), 0);
  EXPECT_EQ(quantize<double>(0.1, 3, 2.0), 0.1);
  EXPECT_TRUE(std::isnan(quantize<double>(kNaN, 3, 2.0)));
  EXPECT_EQ(quantize<float>(0.1, 0, 1.0), 0.1f);
  EXPECT_EQ(quantize<float>(1e300, 0, 1.0), std::numeric_limits<float>::infinity());
  // Half formats round straight from f64; bf16 judges the upper 32 bits of
  // the encoding alone, so an excess over the tie below them does not count.
  const double above_tie = 1.0 + std::ldexp(1.0, -11) + std::ldexp(1.0, -40);
  EXPECT_EQ(quantize<f16>(above_tie, 0, 1.0).to_bits(), 0x3C01);
  EXPECT_EQ(quantize<bf16>(1.0 + std::ldexp(1.0, -8) + std::ldexp(1.0, -40), 0, 1.0).to_bits(),
            0x3F80);
  // 2^-20 is the lowest fraction bit in the upper word, so this excess does count and lifts the
  // tie to the next code.
  EXPECT_EQ(quantize<bf16>(1.0 + std::ldexp(1.0, -8) + std::ldexp(1.0, -20), 0, 1.0).to_bits(),
            0x3F81);
}

TEST(Dequantize, DifferenceIsExactAndScaled) {
  EXPECT_EQ(dequantize<std::int8_t>(-128, 0, 0.5), -64.0);
  // A zero point far from the codes moves the value past the 32-bit range
  // instead of wrapping it around.
  EXPECT_EQ(dequantize<std::int32_t>(255, -2147483393, 1.0), 2147483648.0);
  EXPECT_EQ(dequantize<std::int32_t>(INT32_MIN, 1, 1.0), -2147483649.0);
  EXPECT_EQ(dequantize<std::int32_t>(INT32_MAX, INT32_MIN, 1.0), 4294967295.0);
  EXPECT_EQ(dequantize<std::int16_t>(-32768, 32767, 1.0), -65535.0);
  // EXPECT_EQ compares doubles exactly, so the expected value is written as the same single
  // product, (-8 - 3) * 0.1. Scaling code and zero point separately could round differently.
  EXPECT_EQ(dequantize<i4>(i4::min_value(), 3, 0.1), -11 * 0.1);
  EXPECT_EQ(dequantize<i4>(i4::max_value(), 0, 2.0), 14.0);
  EXPECT_EQ(dequantize<std::uint8_t>(255, 128, 2.0 / 255), 127 * (2.0 / 255));
  EXPECT_EQ(dequantize<std::uint8_t>(0, INT32_MAX, 1.0), -2147483647.0);
  EXPECT_EQ(dequantize<std::uint8_t>(255, INT32_MIN, 1.0), 2147483903.0);
}

// Quantising the dequantised value of every code returns the code.
TEST(Quantize, RoundTripsEveryCode) {
  // 0.37 has no exact binary form, so the quotient may miss the integer by a tiny error that
  // rounding removes. Zero points outside the code range work as well: signed code -128 with zero
  // point 255 passes through -383 and comes back.
  for (int zero_point : {-128, -3, 0, 17, 255}) {
    for (int q = 0; q < 256; ++q) {
      const auto code = static_cast<std::uint8_t>(q);
      EXPECT_EQ(quantize<std::uint8_t>(dequantize<std::uint8_t>(code, zero_point, 0.37), zero_point,
                                       0.37),
                code);
      const auto signed_code = static_cast<std::int8_t>(q - 128);
      EXPECT_EQ(quantize<std::int8_t>(dequantize<std::int8_t>(signed_code, zero_point, 0.37),
                                      zero_point, 0.37),
                signed_code);
    }
  }
}

}  // namespace
}  // namespace npu_utils
