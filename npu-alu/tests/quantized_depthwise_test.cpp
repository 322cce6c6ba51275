/*
 * Checks quantized_depthwise_conv2d against a plain nested-loop computation and against small
 * cases worked by hand. The random cases draw tensors and parameters from a seed, sum in 64-bit
 * arithmetic and compare the flattened output, both without and with event capture. The remaining
 * tests pin the edges: accepted ranks, a depth multiplier of zero, mismatched channel counts,
 * overflow of the 32-bit sum, and the exact text of the captured events.
 */
#include "npu-alu/src/quantization/depthwise_convolution.h"

#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "npu-alu/tests/conv_reference.h"
#include "npu-alu/tests/test_support.h"
#include "oskavel-telemetry/src/capture.h"

namespace npu_alu {
namespace {

using npu_utils::nd::Array;

using testing::array_of;

// Requantization by a factor of exactly one: 2^30 / 2^31 x 2^1 = 1. An output is then the raw sum
// plus output_offset, which lets the tests below state results by hand.
ConvRequantParams identity_depthwise_params(std::int32_t output_offset = 0) {
  ConvRequantParams p;
  p.multiplier = {1 << 30};
  p.left_shift = {1};
  p.filter_offsets = {0};
  p.output_offset = output_offset;
  return p;
}

// Requires the dilated kernel to fit inside the input: the output extents are computed in unsigned
// arithmetic and would wrap otherwise. The m argument overrides whatever depth multiplier geo
// carries.
template <typename T>
void check_depthwise_against_naive(std::size_t n, std::size_t h, std::size_t w, std::size_t c,
                                   std::size_t m, std::size_t kh, std::size_t kw,
                                   DepthwiseGeometry geo, std::uint32_t seed, bool traced) {
  geo.depth_multiplier = m;
  std::mt19937 rng(seed);
  const std::size_t co = c * m;
  const auto x = testing::random_values<T>(rng, n * h * w * c);
  const auto f = testing::random_values<T>(rng, kh * kw * co);
  std::vector<std::int32_t> bias(co);
  // Channels 0 to 3 get a negative bias (-3000 up to -9) and later ones a positive bias, starting
  // at 988.
  for (std::size_t i = 0; i < co; ++i) bias[i] = static_cast<std::int32_t>(i * 997) - 3000;
  const bool is_u8 = std::is_same_v<T, std::uint8_t>;
  const auto params = testing::random_params(rng, co, is_u8 ? 120 : 5, is_u8 ? 128 : -1,
                                             is_u8 ? 110 : -10, is_u8 ? 140 : 10);
  // Output extent without padding. For example, 7 rows, 3 taps, dilation 1 and stride 2 give (7 -
  // 3) / 2 + 1 = 3.
  const std::size_t oh_n = (h - (geo.dilation_h * (kh - 1) + 1)) / geo.stride_h + 1;
  const std::size_t ow_n = (w - (geo.dilation_w * (kw - 1) + 1)) / geo.stride_w + 1;
  std::vector<T> expected;
  for (std::size_t b = 0; b < n; ++b)
    for (std::size_t oh = 0; oh < oh_n; ++oh)
      for (std::size_t ow = 0; ow < ow_n; ++ow)
        for (std::size_t oc = 0; oc < co; ++oc) {
          // The 64-bit sum cannot overflow on these tensor sizes, so the reference needs no
          // overflow handling of its own.
          std::int64_t acc = bias[oc];
          for (std::size_t i = 0; i < kh; ++i)
            for (std::size_t j = 0; j < kw; ++j) {
              const std::size_t ih = oh * geo.stride_h + i * geo.dilation_h;
              const std::size_t iw = ow * geo.stride_w + j * geo.dilation_w;
              // oc / m maps an output channel back to its input channel: with m = 2, output
              // channels 4 and 5 both read input channel 2. The filter is indexed by output
              // channel directly.
              acc += (std::int64_t{x[((b * h + ih) * w + iw) * c + oc / m]} - params.input_offset) *
                     (std::int64_t{f[(i * kw + j) * co + oc]} - params.filter_offsets[oc]);
            }
          // Values are appended in batch, row, column, channel order, the order in which to_vec()
          // must list the result.
          expected.push_back(testing::clamp_output<T>(acc, params, oc));
        }
  const auto input = array_of<T>({n, h, w, c}, x);
  const auto filter = array_of<T>({kh, kw, co}, f);
  const auto b = array_of<std::int32_t>({co}, bias);
  std::optional<oskavel_telemetry::ScopedCapture> capture;
  // Capture starts only here, right before the call, so the count below covers the convolution.
  if (traced) capture.emplace();
  const auto out =
      quantized_depthwise_conv2d<T>(params, input.view(), filter.view(), b.view(), geo).value();
  EXPECT_EQ(out.view().to_vec(), expected);
  if (traced) {
    // Two events per output element: one for the window, one for the accumulated and quantized
    // value.
    EXPECT_EQ(capture->events().size(), 2 * expected.size());
  }
}

TEST(QuantizedDepthwiseConv2d, MatchesNaiveLoopOnRandomTensors) {
  // The seed advances across both passes, so the traced pass runs on different tensors from the
  // untraced one.
  std::uint32_t seed = 7;
  for (const bool traced : {false, true}) {
    check_depthwise_against_naive<std::uint8_t>(1, 7, 7, 3, 1, 3, 3, {2, 1, 1, 1, 1}, seed++,
                                                traced);
    check_depthwise_against_naive<std::int8_t>(2, 9, 8, 3, 2, 3, 2, {1, 2, 2, 1, 1}, seed++,
                                               traced);
    // Sixteen channels fill one block exactly, with no partial block left.
    check_depthwise_against_naive<std::uint8_t>(1, 8, 8, 16, 1, 3, 3, {1, 1, 1, 1, 1}, seed++,
                                                traced);
    check_depthwise_against_naive<std::int8_t>(1, 6, 6, 4, 3, 1, 1, {1, 1, 1, 1, 1}, seed++,
                                               traced);
    // Blocks of 16 channels with a partial last block, odd and even tap
    // counts, a multiplier spreading channels over two blocks.
    check_depthwise_against_naive<std::uint8_t>(2, 11, 13, 20, 1, 3, 3, {2, 1, 1, 2, 1}, seed++,
                                                traced);
    // 5 x 7 = 35 output channels, two full blocks and three over. Input channel 2 feeds outputs 14
    // to 20 and so crosses the first block boundary.
    check_depthwise_against_naive<std::int8_t>(1, 9, 10, 5, 7, 2, 3, {1, 1, 1, 1, 1}, seed++,
                                               traced);
    check_depthwise_against_naive<std::uint8_t>(1, 8, 9, 33, 1, 5, 2, {1, 2, 1, 1, 1}, seed++,
                                                traced);
  }
}

TEST(QuantizedDepthwiseConv2d, RanksMultiplierAndErrors) {
  // The parameter vectors hold a single entry, which has to serve all six output channels.
  const auto p = identity_depthwise_params();
  const auto f = Array<std::uint8_t>::full(std::array<std::size_t, 3>{3, 3, 6}, 1);
  const auto b = array_of<std::int32_t>({6}, {0, 0, 0, 0, 0, 0});
  // M = 2 over 3 input channels: channels 0,1 read input 0; 2,3 input 1; 4,5 input 2.
  auto x = Array<std::uint8_t>::zeros({5, 5, 3});
  for (std::size_t i = 0; i < 5; ++i)
    for (std::size_t j = 0; j < 5; ++j)
      for (std::size_t c = 0; c < 3; ++c) x.at({i, j, c}) = static_cast<std::uint8_t>(c + 1);
  const auto out =
      quantized_depthwise_conv2d<std::uint8_t>(p, x.view(), f.view(), b.view(), {1, 1, 1, 1, 2})
          .value();
  EXPECT_EQ(std::vector<std::size_t>(out.shape().begin(), out.shape().end()),
            (std::vector<std::size_t>{3, 3, 6}));
  // The filter is all ones over 3 x 3 taps, so an output is nine times its input channel's value:
  // 9 x 1, 9 x 2, 9 x 3, twice over because M = 2.
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 6),
            (std::vector<std::uint8_t>{9, 9, 18, 18, 27, 27}));
  const auto x2 = Array<std::uint8_t>::zeros({5, 5});
  EXPECT_EQ(quantized_depthwise_conv2d<std::uint8_t>(p, x2.view(), f.view(), b.view(), {})
                .error()
                .message(),
            "the number of dimensions should be 3 or 4.");
  // M = 0: no output channels, nothing computed.
  const auto none =
      quantized_depthwise_conv2d<std::uint8_t>(p, x.view(), f.view(), b.view(), {1, 1, 1, 1, 0});
  EXPECT_EQ(none->len(), 0u);
  // Filter channels short of C x M, a short bias: errors instead of reads past the end.
  EXPECT_FALSE(
      quantized_depthwise_conv2d<std::uint8_t>(p, x.view(), f.view(), b.view(), {1, 1, 1, 1, 3}));
  // Two biases for six output channels. The call before this one fails on the filter instead: M =
  // 3 needs 3 x 3 = 9 channels and f has 6.
  const auto short_bias = array_of<std::int32_t>({2}, {0, 0});
  EXPECT_FALSE(quantized_depthwise_conv2d<std::uint8_t>(p, x.view(), f.view(), short_bias.view(),
                                                        {1, 1, 1, 1, 2}));
}

TEST(QuantizedDepthwiseConv2d, OverflowAndTraceText) {
  const auto x = array_of<std::int8_t>({1, 2, 1}, {-5, 1});
  const auto f = array_of<std::int8_t>({1, 2, 1}, {3, 1});
  const auto p = identity_depthwise_params(2);
  {
    oskavel_telemetry::ScopedCapture capture;
    // The first product, -5 x 3 = -15, already takes the sum below the 32-bit minimum, as the bias
    // leaves room for only 10.
    const auto b = array_of<std::int32_t>({1}, {std::numeric_limits<std::int32_t>::min() + 10});
    EXPECT_EQ(quantized_depthwise_conv2d<std::int8_t>(p, x.view(), f.view(), b.view(), {})
                  .error()
                  .message(),
              "an integer overflow occurred during the calculation of the dot product, bias: "
              "-2147483638");
    EXPECT_EQ(capture.events().size(), 1u);  // the window record only
  }
  oskavel_telemetry::ScopedCapture capture;
  const auto b = array_of<std::int32_t>({1}, {10});
  // 10 + (-5 x 3) + (1 x 1) = -4, kept by the factor of one, then -2 after the output offset of 2.
  ASSERT_EQ(quantized_depthwise_conv2d<std::int8_t>(p, x.view(), f.view(), b.view(), {})->data()[0],
            -2);
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 2u);
  const std::string tail = ",\n" + std::string(28, ' ');
  // The input value and the bias are printed in hexadecimal: FFFFFFFB is -5 as a 32-bit two's
  // complement number, and A is 10. The second event prints its sum in decimal.
  EXPECT_EQ(events[0].message,
            "\nslice:  NxHP[0],\ninput:  H[0.._+1]W[0.._+2],\noutput: H[0]W[0]C[0],\ninput_slice "
            "X weight_slice: \n0:\t(FFFFFFFB,3), (1,1), ,\nbias: A" +
                tail);
  EXPECT_EQ(
      events[1].message,
      "\nacc: -4,\nquantized: -2 (multiplier(1073741824), left_shift(1), output_offset(2))" + tail);
}

}  // namespace
}  // namespace npu_alu
