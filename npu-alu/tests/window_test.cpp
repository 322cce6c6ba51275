/*
 * Checks the window arithmetic of convolutions and the common shape of broadcast operands. The
 * size functions come in two forms: the try_ ones return an error, and the plain per-axis one
 * throws InvariantViolation with the same text.
 */
#include "npu-alu/src/window.h"

#include <limits>

#include <gtest/gtest.h>

#include "npu-utils/src/invariant.h"

namespace npu_alu {
namespace {

TEST(WindowArithmetic, OutputSizesAndRemainders) {
  EXPECT_EQ(conv_output_size(5, 3, 1, 1), (ConvOutputSize{3, 0}));
  EXPECT_EQ(conv_output_size(5, 3, 2, 1), (ConvOutputSize{2, 0}));
  EXPECT_EQ(conv_output_size(6, 3, 2, 1), (ConvOutputSize{2, 1}));
  // The dilated kernel spans (2 - 1) x 3 + 1 = 4, leaving 7 - 4 + 1 = 4 positions.
  EXPECT_EQ(conv_output_size(7, 2, 1, 3), (ConvOutputSize{4, 0}));
  for (const std::uint64_t d : {0ull, 1ull, 7ull, ~0ull}) EXPECT_EQ(dilated_kernel_size(1, d), 1u);
  EXPECT_EQ(window_start(3, 4), 12u);
  const std::uint64_t inputs[] = {5, 6, 7}, kernels[] = {3, 3, 2, 9}, strides[] = {1, 2, 1},
                      dilations[] = {1, 1, 3};
  // Three inputs give three sizes; the fourth kernel, 9, has no effect.
  EXPECT_EQ(conv_output_sizes(inputs, kernels, strides, dilations),
            (std::vector<std::uint64_t>{3, 2, 4}));
}

TEST(WindowArithmetic, FailuresAreErrorsOrStopsWithTheirTexts) {
  EXPECT_EQ(try_conv_output_size(3, 2, 1, 3).error().message(), "input(3) >= kernel(4)");
  EXPECT_EQ(try_conv_output_size(3, 0, 1, 1).error().message(), "kernel(0) > 0");
  EXPECT_EQ(try_conv_output_size(3, 1, 0, 1).error().message(), "attempt to divide by zero");
  // An extent that overflows 64 bits is refused, not wrapped.
  const auto huge = std::numeric_limits<std::uint64_t>::max();
  // The extent 2 x (2^64 - 1) + 1 would wrap to 2^64 - 1, exactly the input size, and so pass the
  // size comparison.
  EXPECT_FALSE(try_conv_output_size(huge, 3, 1, huge).has_value());
  const std::uint64_t inputs[] = {5, 3}, kernels[] = {3, 3}, strides[] = {1, 0},
                      dilations[] = {1, 1};
  EXPECT_EQ(try_conv_output_sizes(inputs, kernels, strides, dilations).error().message(),
            "attempt to divide by zero");
  try {
    (void)conv_output_sizes(inputs, kernels, strides, dilations);
    // Without this the test would pass when nothing is thrown.
    FAIL();
  } catch (const npu_utils::InvariantViolation& e) {
    EXPECT_EQ(e.text(), "attempt to divide by zero");
  }
}

// Drops the error text and copies the shape into a plain vector, so that a success or a failure
// compares with one expected value.
std::optional<std::vector<std::uint64_t>> broadcast(
    std::vector<std::vector<std::uint64_t>> shapes) {
  auto r = broadcast_shape(std::span<const std::vector<std::uint64_t>>(shapes));
  if (!r) return std::nullopt;
  return std::vector<std::uint64_t>(r->begin(), r->end());
}

TEST(BroadcastShape, RightAlignedCommonSizes) {
  using V = std::vector<std::uint64_t>;
  EXPECT_EQ(broadcast({{2, 1, 4}, {3, 1}}), V({2, 3, 4}));
  EXPECT_EQ(broadcast({{2, 3}, {4, 3}}), std::nullopt);
  // Size 1 stretches to 0 as to any other size, so the result is not the larger of the two.
  EXPECT_EQ(broadcast({{0}, {1}}), V({0}));
  EXPECT_EQ(broadcast({{0}, {2}}), std::nullopt);
  EXPECT_EQ(broadcast({{}, {}}), V({}));
  // No shapes at all is a failure, unlike the two rank-0 shapes above, whose common shape is rank
  // 0.
  EXPECT_EQ(broadcast({}), std::nullopt);
  EXPECT_EQ(broadcast({{1, 2, 1, 4, 1}, {5, 1, 3, 1, 1}, {1, 1}}), V({5, 2, 3, 4, 1}));
  EXPECT_EQ(broadcast({{1, 2, 1, 4, 1}, {2, 1, 3, 1, 6}}), V({2, 2, 3, 4, 6}));
  EXPECT_EQ(broadcast({{1, 2, 1, 4, 1}, {2, 3, 1, 1, 1}}), std::nullopt);
}

}  // namespace
}  // namespace npu_alu
