/*
 * Checks the grouped N-dimensional convolution and its 2-D and depthwise forms against plain
 * scalar loops. Inputs are channel-last, [N, spatial axes, C], and filters are [C_out, taps, C /
 * groups], with one bias per output channel. Small integers give sums that are exact in any order;
 * random floats are compared bit for bit, so there the order of additions and each rounding
 * matter. The same cases also run through caller-provided output storage, a packed filter and a
 * permuted input view. The last tests cover bf16 rounding, error messages and degenerate shapes.
 */
#include "npu-alu/src/alu/float_convolution.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "npu-alu/tests/test_support.h"
#include "npu-utils/src/numbers/bf16.h"

namespace npu_alu::alu {
namespace {

using npu_utils::bf16;
using npu_utils::nd::Array;

using npu_alu::testing::array_of;

// Integers from -4 to 4 keep sums exact in float. In the first test a window has at most 3 * 2 * 4
// = 24 products of magnitude 16 or less, so with the bias no sum passes 388, far below 2^24.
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
  // Each group reads cg input channels and writes og output channels. With 4 inputs, 6 outputs and
  // 2 groups these are 2 and 3, so output 4 belongs to group 4 / 3 = 1 and reads inputs 2 and 3.
  const std::size_t cg = c / groups, og = co / groups;
  // A dilated kernel covers d * (kh - 1) + 1 rows. For h = 7, kh = 3, d = 1 and s = 2 this gives
  // (7 - 3) / 2 + 1 = 3 positions. The kernel must fit inside the input, because the unsigned
  // subtraction would wrap otherwise.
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
    // Stops here on a wrong length, since the loop below indexes both vectors by the same i.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << i;
    // conv2d takes no group count, so it can only be compared with the ungrouped result.
    if (groups == 1) {
      EXPECT_EQ(conv2d<float>(in.view(), wt.view(), bias.view(), 2, 2, 1, 1).value(), out);
    }
  }
}

// The defined sums of conv_nd, one element at a time: the bias, then every
// product in (taps row-major, ci) order, each product and sum rounded.
std::vector<float> sequential_conv(const std::vector<float>& x, const std::vector<std::size_t>& in,
                                   const std::vector<float>& f, const std::vector<std::size_t>& fs,
                                   const std::vector<float>& bias,
                                   const std::vector<std::size_t>& strides,
                                   const std::vector<std::size_t>& dilations, std::size_t groups) {
  const std::size_t k = strides.size(), c = in.back(), cg = fs.back(), co = fs[0];
  const std::size_t og = co / groups;
  std::vector<std::size_t> out_ext(k);
  std::size_t positions = 1, taps = 1;
  for (std::size_t i = 0; i < k; ++i) {
    // The same extent rule for each spatial axis: 29 rows, 7 taps and stride 2 give (29 - 7) / 2 +
    // 1 = 12.
    out_ext[i] = (in[1 + i] - (dilations[i] * (fs[1 + i] - 1) + 1)) / strides[i] + 1;
    positions *= out_ext[i];
    taps *= fs[1 + i];
  }
  std::vector<float> out(in[0] * positions * co, 0.0f);
  std::vector<std::size_t> o(k), q(k);
  for (std::size_t b = 0; b < in[0]; ++b)
    for (std::size_t pos = 0; pos < positions; ++pos) {
      // Splits the flat position into one index per axis, the last axis running fastest. With
      // extents {12, 13}, position 14 becomes {1, 1}. The test i-- > 0 lets the unsigned index
      // reach 0 without wrapping inside the body.
      for (std::size_t i = k, rest = pos; i-- > 0;) o[i] = rest % out_ext[i], rest /= out_ext[i];
      // Runs to groups * og, not co: when co is not a multiple of groups, the leftover channels
      // keep the zero fill and do not even receive their bias.
      for (std::size_t oc = 0; oc < groups * og; ++oc) {
        float acc = bias[oc];
        for (std::size_t t = 0; t < taps; ++t) {
          for (std::size_t i = k, rest = t; i-- > 0;) q[i] = rest % fs[1 + i], rest /= fs[1 + i];
          // Folds batch and spatial indices into one row-major pixel number; the channel count is
          // multiplied in only where x is read.
          std::size_t at = b;
          for (std::size_t i = 0; i < k; ++i)
            at = at * in[1 + i] + o[i] * strides[i] + q[i] * dilations[i];
          for (std::size_t ci = 0; ci < cg; ++ci) {
            // The product has to be rounded to float before it is added. One fused step would
            // round once instead of twice and could differ in the last bit.
            const float product = f[(oc * taps + t) * cg + ci] * x[at * c + (oc / og) * cg + ci];
            acc = acc + product;
          }
        }
        out[(b * positions + pos) * co + oc] = acc;
      }
    }
  return out;
}

// Random shapes through every route of conv_nd (windows read in place, per
// tap or per tap row, the 1 x 1 product, the grouped loops; inputs not
// row-major) give the defined sums bit for bit, on values whose sums round
// at every step and on NaN, infinities, signed zeros and subnormals.
TEST(FloatConvolution, RandomShapesGiveTheDefinedSumsBitForBit) {
  // Shapes and values draw from this one generator in turn, so adding or removing a draw changes
  // all the random cases and values after it.
  std::mt19937 rng(29);
  const auto pick = [&](std::size_t lo, std::size_t hi) {
    return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
  };
  std::uniform_real_distribution<float> value(-2.0f, 2.0f);
  // 0x1p-140f is subnormal, and 3e38f overflows to infinity once multiplied by a factor of about
  // 1.14 or more.
  const std::array<float, 6> specials{std::nanf(""), INFINITY, -INFINITY, -0.0f, 0x1p-140f, 3e38f};
  struct Fixed {
    std::vector<std::size_t> in, filter, strides, dilations;
    std::size_t groups;
  };
  // The first layer of an image network, a wide 3 x 3, a strided 1 x 1
  // and a depth of one channel: then random shapes of 1 to 3 axes.
  std::vector<Fixed> cases = {
      {{1, 29, 31, 3}, {20, 7, 7, 3}, {2, 2}, {1, 1}, 1},
      {{1, 9, 8, 70}, {33, 3, 3, 70}, {1, 1}, {1, 1}, 1},
      {{2, 9, 7, 24}, {17, 1, 1, 24}, {2, 3}, {1, 1}, 1},
      {{1, 13, 12, 1}, {5, 3, 5, 1}, {1, 2}, {2, 2}, 1},
      {{1, 40, 41, 16}, {48, 3, 3, 16}, {1, 1}, {1, 1}, 1},
      // 1 x 1 at stride 1 (a matrix product) over many rows, and over one
      // row whose depth spans two blocks.
      {{2, 7, 5, 40}, {33, 1, 1, 40}, {1, 1}, {1, 1}, 1},
      {{1, 1, 1, 300}, {20, 1, 1, 300}, {1, 1}, {1, 1}, 1},
  };
  for (int r = 0; r < 60; ++r) {
    // About one random case in three is grouped, with 2 or 3 groups. The output channel count
    // below is a multiple of the group count, so no channel is left over.
    const std::size_t k = pick(1, 3), groups = pick(0, 2) == 0 ? pick(2, 3) : 1;
    Fixed c{{pick(1, 2)}, {groups * pick(1, 19)}, {}, {}, groups};
    for (std::size_t i = 0; i < k; ++i) {
      const std::size_t taps = pick(1, k == 3 ? 3 : 5), dil = pick(1, 3), stride = pick(1, 3);
      // The axis is at least as long as the dilated kernel, so there is always an output position:
      // 3 taps at dilation 2 cover 5 elements, and the axis gets 5 to 14.
      c.in.push_back((taps - 1) * dil + 1 + pick(0, 9));
      c.filter.push_back(taps);
      c.strides.push_back(stride);
      c.dilations.push_back(dil);
    }
    const std::size_t cg = pick(1, 40);
    // Keeps input depth equal to filter depth times groups, which conv_nd requires.
    c.in.push_back(cg * groups);
    c.filter.push_back(cg);
    cases.push_back(std::move(c));
  }
  std::size_t index = 0;
  for (const Fixed& c : cases) {
    ++index;
    std::size_t xs = 1, fs = 1;
    for (const std::size_t v : c.in) xs *= v;
    for (const std::size_t v : c.filter) fs *= v;
    std::vector<float> x(xs), f(fs), b(c.filter[0]);
    // About one element in 201 is a special value. A NaN stays in every sum it enters, so a larger
    // share would leave fewer elements that exercise ordinary rounding.
    for (auto* v : {&x, &f, &b})
      for (float& e : *v) e = pick(0, 200) == 0 ? specials[pick(0, 5)] : value(rng);
    const auto in = array_of<float>(c.in, x);
    const auto wt = array_of<float>(c.filter, f);
    const auto bias = array_of<float>({c.filter[0]}, b);
    const auto expected =
        sequential_conv(x, c.in, f, c.filter, b, c.strides, c.dilations, c.groups);
    const auto out =
        conv_nd<float>(in.view(), wt.view(), bias.view(), c.strides, c.dilations, c.groups);
    ASSERT_TRUE(out) << index;
    const auto got = out->view().to_vec();
    ASSERT_EQ(got.size(), expected.size()) << index;
    // memcmp rather than ==, because == would reject equal NaNs and accept 0.0 for -0.0.
    EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0) << index;
    {
      // The same sums written channel-first, [N, C_out, O1 .. Ok], into
      // storage with a spare element between batches that stays as it was.
      const std::vector<std::size_t> shape(out->shape().begin(), out->shape().end());
      const std::size_t axes = shape.size(), per_batch = got.size() / shape[0];
      std::vector<std::ptrdiff_t> at(axes);
      std::ptrdiff_t e = 1;
      // Fills the element strides of the spatial axes from the last one down to axis 1, leaving e
      // as the number of positions. For an output of [1, 12, 13, 20] the strides become {3121, 13,
      // 1, 156}: each channel is a plane of 156 elements, and batches lie 3120 + 1 apart.
      for (std::size_t i = axes - 1; i-- > 1;) at[i] = e, e *= std::ptrdiff_t(shape[i]);
      at[axes - 1] = e;
      at[0] = std::ptrdiff_t(per_batch + 1);
      // The fill value makes a stray write into a spare element visible.
      std::vector<float> first(shape[0] * (per_batch + 1), 7.0f);
      ASSERT_TRUE(conv_nd_into(in.view(), wt.view(), bias.view(), c.strides, c.dilations, c.groups,
                               first.data(), at))
          << index;
      for (std::size_t n = 0; n < shape[0]; ++n) {
        for (std::size_t i = 0; i < per_batch; ++i) {
          // Element i of batch n in the result's own order (position, channel).
          const std::size_t pos = i / shape[axes - 1], ch = i % shape[axes - 1];
          // With 20 channels and 156 positions, i = 21 is position 1 of channel 1 and is found at
          // 156 + 1 = 157 within its batch.
          const float v = first[n * (per_batch + 1) + ch * std::size_t(e) + pos];
          ASSERT_EQ(std::memcmp(&v, &got[n * per_batch + i], sizeof v), 0) << index << " " << i;
        }
        EXPECT_EQ(first[n * (per_batch + 1) + per_batch], 7.0f) << index;
      }
      // With the filter packed beforehand, once for every call.
      const std::vector<float> packed = pack_conv_filter(wt.view(), c.groups);
      // Filled like the first buffer, so that the comparison over the whole storage also covers
      // the spare elements.
      std::vector<float> second(first.size(), 7.0f);
      ASSERT_TRUE(conv_nd_into(in.view(), wt.view(), bias.view(), c.strides, c.dilations, c.groups,
                               second.data(), at, packed))
          << index;
      EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(float)), 0) << index;
      // A packed filter one element short must be refused, not read past its end.
      EXPECT_FALSE(conv_nd_into(in.view(), wt.view(), bias.view(), c.strides, c.dilations, c.groups,
                                second.data(), at, std::span(packed).first(packed.size() - 1)))
          << index;
    }
    // The same values in an input whose batch axis runs last in memory.
    std::vector<std::size_t> swapped = c.in;
    // [N, H, W, C] becomes [H, W, C, N], the order in which the values are stored next.
    std::rotate(swapped.begin(), swapped.begin() + 1, swapped.end());
    std::vector<std::size_t> to_front(c.in.size());
    // Maps each view axis to its stored axis. For four axes this is {3, 0, 1, 2}: the batch comes
    // from the last stored axis and the others move up by one, so the view has the shape c.in
    // again.
    for (std::size_t i = 0; i < to_front.size(); ++i)
      to_front[i] = (i + to_front.size() - 1) % to_front.size();
    std::vector<float> batch_last(xs);
    const std::size_t per_batch = xs / c.in[0];
    for (std::size_t n = 0; n < c.in[0]; ++n)
      for (std::size_t e = 0; e < per_batch; ++e)
        batch_last[e * c.in[0] + n] = x[n * per_batch + e];
    const auto stored = array_of<float>(swapped, batch_last);
    const auto view = stored.view().permuted_axes(to_front);
    // If the view were row-major, the call below would not test a permuted layout. A batch of one
    // is exempt, since an axis of length 1 does not change the memory order.
    ASSERT_FALSE(c.in[0] > 1 && view.is_standard_layout()) << index;
    const auto again =
        conv_nd<float>(view, wt.view(), bias.view(), c.strides, c.dilations, c.groups);
    ASSERT_TRUE(again) << index;
    const auto got_again = again->view().to_vec();
    EXPECT_EQ(std::memcmp(got_again.data(), got.data(), got.size() * sizeof(float)), 0) << index;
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
  // The arguments after the bias are the strides, then the dilations. At dilation 2 the 3 x 3
  // kernel covers 5 x 5, which leaves 2 x 2 positions on the 6 x 6 input.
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
  // Filter depth and input depth are both 0, so the depth check passes and the zero group count
  // itself is reported, as an error value.
  EXPECT_EQ(depthwise_conv2d<float>(none.view(), array_of<float>({1, 1, 0}, {}).view(),
                                    array_of<float>({0}, {}).view(), 1, 1, 1, 1)
                .error()
                .message(),
            "attempt to divide by zero");
}

// Near 256 a bf16 steps by 2, so adding 0.5 gives 256 again. A window of 3 * 3 * 8 = 72 such
// additions would lose 36 that a single rounding at the end would keep, so accumulating in f32 is
// not equivalent.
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
  // The product of two bf16 values has at most 16 significant bits and fits a float exactly, so
  // this rounds it only once.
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
  // w3 also breaks the depth rule, as 4 is not 4 * 2, so this message shows that the ranks are
  // compared first.
  EXPECT_EQ(conv_nd<float>(x.view(), w3.view(), bias.view(), two, two, 2).error().message(),
            "input ndim(4) is not equal to weight ndim(3).");
  EXPECT_EQ(conv_nd<float>(x.view(), w.view(), bias.view(), two, two, 3).error().message(),
            "input depth(4) is not equal to weight depth(2) * groups(3).");
  EXPECT_EQ(conv_nd<float>(x.view(), w.view(), bias.view(), two, one, 2).error().message(),
            "stride length(2) is not equal to dilation length(1).");
  // Both lists have length 1, so they pass the check against each other and fail only against the
  // two spatial axes.
  EXPECT_EQ(conv_nd<float>(x.view(), w.view(), bias.view(), one, one, 2).error().message(),
            "stride length(1) is not equal to input ndim(4) - 2.");
  // One bias for two output channels must fail; the message is left open.
  const auto short_bias = array_of<float>({1}, {0.0f});
  EXPECT_FALSE(conv_nd<float>(x.view(), w.view(), short_bias.view(), two, two, 2));
  // Rank 2: a grouped matrix product; C_out 3 with 2 groups leaves channel 2 at zero.
  const auto m = array_of<float>({1, 4}, {1, 2, 3, 4});
  // Group 0 reads {1, 2} and gives 10 + 1 + 2 = 13; group 1 reads {3, 4} and gives 20 + 3 - 4 =
  // 19. Each group has 3 / 2 = 1 output, so the weights 5, 5 and the bias 30 go unused.
  const auto mw = array_of<float>({3, 2}, {1, 1, 1, -1, 5, 5});
  const auto mb = array_of<float>({3}, {10, 20, 30});
  EXPECT_EQ(conv_nd<float>(m.view(), mw.view(), mb.view(), {}, {}, 2)->view().to_vec(),
            (std::vector<float>{13, 19, 0}));
  // The product is rounded before the addition: no fused multiply-add.
  const float near_one = 1.0f + 0x1p-12f;
  // The exact square is 1 + 2^-11 + 2^-24. The last term is half a float step above 1 and is lost
  // to rounding, so subtracting 1 leaves exactly 2^-11; a fused step would keep the 2^-24.
  const auto fx = array_of<float>({1, 1, 1, 1}, {near_one});
  const auto fb = array_of<float>({1}, {-1.0f});
  EXPECT_EQ(conv2d<float>(fx.view(), fx.view(), fb.view(), 1, 1, 1, 1)->data()[0], 0x1p-11f);
  // A NaN in the window makes the element NaN.
  auto nan_in = Array<float>::zeros({1, 1, 1, 2});
  // Only the second channel is NaN, so the result is NaN only if the sum reaches the last element
  // of the window.
  nan_in.data()[1] = std::nanf("");
  const auto nw = array_of<float>({1, 1, 1, 2}, {1, 1});
  const auto nb = array_of<float>({1}, {0});
  EXPECT_TRUE(
      std::isnan(conv2d<float>(nan_in.view(), nw.view(), nb.view(), 1, 1, 1, 1)->data()[0]));
}

}  // namespace
}  // namespace npu_alu::alu
