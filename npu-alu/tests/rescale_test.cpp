/*
 * Checks rescaling of i32 arrays in fixed point, by one factor and by a factor array broadcast
 * against the values. The single form is pinned by literal results; the broadcast form is compared
 * with the scalar quantize-and-multiply path and then with the single form. Failures split in two:
 * a factor that cannot be quantized comes back as an error, while shapes that do not broadcast
 * throw.
 */
#include "npu-alu/src/rescale.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "npu-alu/src/fixed_point.h"
#include "npu-utils/src/invariant.h"

namespace npu_alu {
namespace {

using npu_utils::nd::Array;

TEST(RescaleFixedPoint, OneFactor) {
  auto values = Array<std::int32_t>::from_vec({2, 3}, {3, 4, -3, -5, 1000, 0}).value();
  const auto half = rescale_fixed_point(values, 0.5).value();
  // Ties round towards positive infinity: 3 x 0.5 = 1.5 gives 2, but -1.5 gives -1 and -2.5 gives
  // -2.
  EXPECT_EQ(std::vector<std::int32_t>(half.begin(), half.end()),
            (std::vector<std::int32_t>{2, 2, -1, -2, 500, 0}));
  EXPECT_EQ(std::vector<std::size_t>(half.shape().begin(), half.shape().end()),
            (std::vector<std::size_t>{2, 3}));
  const auto zero = rescale_fixed_point(values, 0.0).value();
  for (const auto x : zero) EXPECT_EQ(x, 0);
  const auto empty = rescale_fixed_point(Array<std::int32_t>::zeros({0, 4}), 0.25).value();
  EXPECT_EQ(empty.len(), 0u);
  EXPECT_EQ(empty.shape()[1], 4u);
  EXPECT_EQ(rescale_fixed_point(values, std::numeric_limits<double>::infinity()).error().message(),
            "assertion failed: q <= (1 << 31)");
}

TEST(RescaleFixedPoint, PerChannelFactorsBroadcast) {
  auto acc = Array<std::int32_t>::from_fn(
      std::vector<std::size_t>{1, 2, 2, 3}, [](std::span<const std::size_t> i) {
        return static_cast<std::int32_t>(100 * (i[1] * 2 + i[2]) + i[3] + 7);
      });
  const auto factors = Array<double>::from_vec({3}, {0.5, 0.0, 0.3}).value();
  const auto out = rescale_fixed_point_broadcast(acc, factors).value();
  for (std::size_t h = 0; h < 2; ++h) {
    for (std::size_t w = 0; w < 2; ++w) {
      for (std::size_t c = 0; c < 3; ++c) {
        const std::int32_t x = acc.at({0, h, w, c});
        const double f = factors.at({c});
        EXPECT_EQ(out.at({0, h, w, c}),
                  multiply_by_quantized_multiplier(x, quantize_multiplier(f)));
      }
    }
  }
  // The accumulator here is 100 x 3 + 1 + 7 = 308, so the 0 comes from the channel's factor 0.0.
  EXPECT_EQ(out.at({0, 1, 1, 1}), 0);
  // A factor array of one element scales every element as the single form does.
  const auto single =
      rescale_fixed_point_broadcast(acc, Array<double>::from_vec({1, 1}, {0.3}).value()).value();
  EXPECT_EQ(single, rescale_fixed_point(acc, 0.3).value());
  // Shapes that do not broadcast are the caller's broken promise.
  const auto bad = Array<std::int32_t>::zeros({2, 3});
  EXPECT_THROW((void)rescale_fixed_point_broadcast(bad, Array<double>::zeros({2})),
               npu_utils::InvariantViolation);
  // These shapes do broadcast, so it is the factor 1e300 that fails, and as an error value, not a
  // throw.
  EXPECT_FALSE(
      rescale_fixed_point_broadcast(bad, Array<double>::full(std::vector<std::size_t>{3}, 1e300)));
}

}  // namespace
}  // namespace npu_alu
