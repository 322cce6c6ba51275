#include "npu-alu/src/alu/float_convolution.h"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "npu-alu/tests/test_support.h"
#include "npu-utils/src/numbers/bf16.h"

namespace npu_alu::alu {
namespace {

using npu_utils::bf16;
using npu_utils::nd::Array;

using npu_alu::testing::array_of;

template <typename T>
std::vector<T> random_small(std::mt19937& rng, std::size_t n) {
  std::uniform_int_distribution<int> d(-4, 4);
  std::vector<T> v(n);
  for (auto& e : v) e = T(static_cast<float>(d(rng)));
  return v;
}

// The grouped 2-D convolution of small integers, exact in any order.
std::vector<double> exact_conv(const std::vector<float>& x, std::size_t n, std::size_t h,
                               std::size_t w, std::size_t c, const std::vector<float>& f,
                               std::size_t co, std::size_t kh, std::size_t kw,
                               const std::vector<float>& bias, std::size_t s, std::size_t d,
                               std::size_t groups) {
  const std::size_t cg = c / groups, og = co / groups;
  const std::size_t oh = (h - (d * (kh - 1) + 1)) / s + 1, ow = (w - (d * (kw - 1) + 1)) / s + 1;
  std::vector<double> out;
  for (std::size_t b = 0; b < n; ++b)
    for (std::size_t i = 0; i < oh; ++i)
      for (std::size_t j = 0; j < ow; ++j)
        for (std::size_t o = 0; o < co; ++o) {
          double acc = bias[o];
          for (std::size_t p = 0; p < kh; ++p)
            for (std::size_t q = 0; q < kw; ++q)
              for (std::size_t k = 0; k < cg; ++k)
                acc += double(f[((o * kh + p) * kw + q) * cg + k]) *
                       x[((b * h + i * s + p * d) * w + j * s + q * d) * c + (o / og) * cg + k];
          out.push_back(acc);
        }
  return out;
}

TEST(FloatConvolution, ExactOnSmallIntegers) {
  std::mt19937 rng(3);
  for (const std::size_t groups : {1u, 2u}) {
    const auto x = random_small<float>(rng, 2 * 7 * 6 * 4);
    const auto f = random_small<float>(rng, 6 * 3 * 2 * (4 / groups));
    const auto b = random_small<float>(rng, 6);
    const auto in = array_of<float>({2, 7, 6, 4}, x);
    const auto wt = array_of<float>({6, 3, 2, 4 / groups}, f);
    const auto bias = array_of<float>({6}, b);
    const std::array<std::size_t, 2> s{2, 2}, d{1, 1};
    const auto out = conv_nd<float>(in.view(), wt.view(), bias.view(), s, d, groups).value();
    const auto expected = exact_conv(x, 2, 7, 6, 4, f, 6, 3, 2, b, 2, 1, groups);
    const auto got = out.view().to_vec();
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << i;
    if (groups == 1) {
      EXPECT_EQ(conv2d<float>(in.view(), wt.view(), bias.view(), 2, 2, 1, 1).value(), out);
    }
  }
}

TEST(FloatConvolution, DepthwiseIsOneGroupPerChannel) {
  std::mt19937 rng(5);
  const auto x = random_small<float>(rng, 1 * 6 * 6 * 3);
  const auto f = random_small<float>(rng, 3 * 3 * 3);
  const auto b = random_small<float>(rng, 3);
  const auto in = array_of<float>({1, 6, 6, 3}, x);
  const auto filter = array_of<float>({3, 3, 3}, f);
  const auto bias = array_of<float>({3}, b);
  const auto out =
      depthwise_conv2d<float>(in.view(), filter.view(), bias.view(), 1, 1, 2, 2).value();
  // [KH, KW, C] as [C, KH, KW, 1].
  std::vector<float> grouped(27);
  for (std::size_t kh = 0; kh < 3; ++kh)
    for (std::size_t kw = 0; kw < 3; ++kw)
      for (std::size_t c = 0; c < 3; ++c) grouped[(c * 3 + kh) * 3 + kw] = f[(kh * 3 + kw) * 3 + c];
  const auto expected = exact_conv(x, 1, 6, 6, 3, grouped, 3, 3, 3, b, 1, 2, 3);
  const auto got = out.view().to_vec();
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << i;
  const auto wrong = array_of<float>({3, 3, 2}, std::vector<float>(18));
  EXPECT_EQ(
      depthwise_conv2d<float>(in.view(), wrong.view(), bias.view(), 1, 1, 1, 1).error().message(),
      "filter depth(2) is not equal to input depth(3).");
  // No channels: one group per channel leaves no group size.
  const auto none = array_of<float>({1, 3, 3, 0}, {});
  EXPECT_EQ(depthwise_conv2d<float>(none.view(), array_of<float>({1, 1, 0}, {}).view(),
                                    array_of<float>({0}, {}).view(), 1, 1, 1, 1)
                .error()
                .message(),
            "attempt to divide by zero");
}

TEST(FloatConvolution, Bf16RoundsAfterEveryOperation) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> d(-3.0f, 3.0f);
  std::vector<bf16> x(1 * 5 * 5 * 8), f(4 * 3 * 3 * 8), b(4);
  for (auto& e : x) e = bf16::from_f32(d(rng));
  for (auto& e : f) e = bf16::from_f32(d(rng));
  for (auto& e : b) e = bf16::from_f32(d(rng));
  const auto in = array_of<bf16>({1, 5, 5, 8}, x);
  const auto wt = array_of<bf16>({4, 3, 3, 8}, f);
  const auto bias = array_of<bf16>({4}, b);
  const auto out = conv2d<bf16>(in.view(), wt.view(), bias.view(), 1, 1, 1, 1).value();
  auto round = [](float v) { return bf16::from_f32(v).to_f32(); };
  std::size_t i = 0;
  for (std::size_t oh = 0; oh < 3; ++oh)
    for (std::size_t ow = 0; ow < 3; ++ow)
      for (std::size_t o = 0; o < 4; ++o, ++i) {
        float acc = b[o].to_f32();
        for (std::size_t p = 0; p < 3; ++p)
          for (std::size_t q = 0; q < 3; ++q)
            for (std::size_t k = 0; k < 8; ++k)
              acc = round(acc + round(f[((o * 3 + p) * 3 + q) * 8 + k].to_f32() *
                                      x[((oh + p) * 5 + ow + q) * 8 + k].to_f32()));
        EXPECT_EQ(out.data()[i].to_f32(), acc) << i;
      }
}

TEST(FloatConvolution, ChecksAndEdges) {
  const auto x = Array<float>::zeros({1, 5, 5, 4});
  const auto w3 = Array<float>::zeros({2, 3, 4});
  const auto w = Array<float>::zeros({2, 3, 3, 2});
  const auto bias = array_of<float>({2}, {1.5f, -2.0f});
  const std::array<std::size_t, 2> two{1, 1};
  const std::array<std::size_t, 1> one{1};
  EXPECT_EQ(conv_nd<float>(x.view(), w3.view(), bias.view(), two, two, 2).error().message(),
            "input ndim(4) is not equal to weight ndim(3).");
  EXPECT_EQ(conv_nd<float>(x.view(), w.view(), bias.view(), two, two, 3).error().message(),
            "input depth(4) is not equal to weight depth(2) * groups(3).");
  EXPECT_EQ(conv_nd<float>(x.view(), w.view(), bias.view(), two, one, 2).error().message(),
            "stride length(2) is not equal to dilation length(1).");
  EXPECT_EQ(conv_nd<float>(x.view(), w.view(), bias.view(), one, one, 2).error().message(),
            "stride length(1) is not equal to input ndim(4) - 2.");
  const auto short_bias = array_of<float>({1}, {0.0f});
  EXPECT_FALSE(conv_nd<float>(x.view(), w.view(), short_bias.view(), two, two, 2));
  // Rank 2: a grouped matrix product; C_out 3 with 2 groups leaves channel 2 at zero.
  const auto m = array_of<float>({1, 4}, {1, 2, 3, 4});
  const auto mw = array_of<float>({3, 2}, {1, 1, 1, -1, 5, 5});
  const auto mb = array_of<float>({3}, {10, 20, 30});
  EXPECT_EQ(conv_nd<float>(m.view(), mw.view(), mb.view(), {}, {}, 2)->view().to_vec(),
            (std::vector<float>{13, 19, 0}));
  // The product is rounded before the addition: no fused multiply-add.
  const float near_one = 1.0f + 0x1p-12f;
  const auto fx = array_of<float>({1, 1, 1, 1}, {near_one});
  const auto fb = array_of<float>({1}, {-1.0f});
  EXPECT_EQ(conv2d<float>(fx.view(), fx.view(), fb.view(), 1, 1, 1, 1)->data()[0], 0x1p-11f);
  // A NaN in the window makes the element NaN.
  auto nan_in = Array<float>::zeros({1, 1, 1, 2});
  nan_in.data()[1] = std::nanf("");
  const auto nw = array_of<float>({1, 1, 1, 2}, {1, 1});
  const auto nb = array_of<float>({1}, {0});
  EXPECT_TRUE(
      std::isnan(conv2d<float>(nan_in.view(), nw.view(), nb.view(), 1, 1, 1, 1)->data()[0]));
}

}  // namespace
}  // namespace npu_alu::alu
