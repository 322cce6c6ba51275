/*
 * Checks conversion from floating point to integers where a plain cast would be undefined: NaN
 * becomes 0 and values out of range stop at the nearest limit. Values in range are truncated
 * toward zero. The rounding helpers move halves away from zero first and then saturate in the same
 * way.
 */
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "npu-utils/src/numbers/saturating_cast.h"
#include "npu-utils/tests/special_values.h"

namespace npu_utils {
namespace {

using npu_utils::test_values::kInf;
using npu_utils::test_values::kNaN;

template <typename Int>
struct CastCase {
  double value;
  Int expected;
};

TEST(SaturatingCast, I32) {
  // Truncation and clamping meet at the limits: 2147483647.9 truncates to INT32_MAX, while
  // 2147483648.0 is the first value that has to be clamped. On the negative side that is
  // -2147483649.0.
  const CastCase<std::int32_t> cases[] = {
      {kNaN, 0},
      {-kNaN, 0},
      {kInf, INT32_MAX},
      {-kInf, INT32_MIN},
      {2.9, 2},
      {-2.9, -2},
      {-0.5, 0},
      {2147483647.0, INT32_MAX},
      {2147483647.9, INT32_MAX},
      {2147483648.0, INT32_MAX},
      {-2147483648.0, INT32_MIN},
      {-2147483648.9, INT32_MIN},
      {-2147483649.0, INT32_MIN},
      {1e300, INT32_MAX},
  };
  for (const auto& c : cases)
    EXPECT_EQ(saturating_cast<std::int32_t>(c.value), c.expected) << c.value;
}

TEST(SaturatingCast, OtherWidths) {
  EXPECT_EQ(saturating_cast<std::uint8_t>(-0.9), 0);
  EXPECT_EQ(saturating_cast<std::uint8_t>(-300.0), 0);
  EXPECT_EQ(saturating_cast<std::uint8_t>(255.9), 255);
  EXPECT_EQ(saturating_cast<std::uint8_t>(256.0), 255);
  EXPECT_EQ(saturating_cast<std::int8_t>(-128.9), -128);
  EXPECT_EQ(saturating_cast<std::int8_t>(127.5), 127);
  EXPECT_EQ(saturating_cast<std::int64_t>(9.2233720368547758e18), INT64_MAX);  // 2^63
  EXPECT_EQ(saturating_cast<std::int64_t>(-9.2233720368547758e18), INT64_MIN);
  // This is 2^63 - 1024, the largest f64 below 2^63, so it must convert exactly and not saturate.
  EXPECT_EQ(saturating_cast<std::int64_t>(9.2233720368547748e18), 9223372036854774784);
  EXPECT_EQ(saturating_cast<std::uint64_t>(1.8446744073709552e19), UINT64_MAX);
  EXPECT_EQ(saturating_cast<std::uint64_t>(kNaN), 0u);
  EXPECT_EQ(saturating_cast<std::int32_t>(3e9f), INT32_MAX);
  EXPECT_EQ(saturating_cast<std::int16_t>(-1.5f), -1);
}

TEST(SaturatingCast, RoundHalfAway) {
  EXPECT_EQ(round_half_away(2.5), 3.0);
  EXPECT_EQ(round_half_away(-0.5), -1.0);
  // The largest f64 below 0.5: adding 0.5 and taking the floor would wrongly give 1, because the
  // sum itself rounds up.
  EXPECT_EQ(round_half_away(0.49999999999999994), 0.0);
  EXPECT_EQ(round_half_away(2.5f), 3.0f);
  EXPECT_EQ(round_half_away_to<std::int32_t>(-2.5), -3);
  // Rounding first gives 2147483648, which is out of range and then saturates.
  EXPECT_EQ(round_half_away_to<std::int32_t>(2147483647.5), INT32_MAX);
  EXPECT_EQ(round_half_away_to<std::int64_t>(kNaN), 0);
}

}  // namespace
}  // namespace npu_utils
