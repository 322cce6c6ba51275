// The plane convolutions against the routes they replace, byte for byte:
// f32 against the ordered window product over the padded input (NaN,
// infinities, signed zeros, sums that overflow), u8 and i8 against the
// grouped convolution over the input padded with its zero point (per-channel
// factors with left and right shifts, saturation), over strides,
// dilations, asymmetric pads, odd sizes, depth multipliers, group depths
// up to the largest served and both input layouts; the same bytes on one
// thread and on four, in vectors of either width.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "npu-alu/src/alu/channel_planes.h"
#include "npu-alu/src/alu/float_convolution.h"
#include "npu-alu/src/quantization/convolution.h"
#include "npu-alu/tests/conv_reference.h"
#include "npu-alu/tests/test_support.h"
#include "npu-utils/src/ndarray/pad.h"
#include "npu-utils/src/parallel/parallel_for_each.h"

namespace npu_alu::alu {
namespace {

namespace nd = npu_utils::nd;

// One convolution shape. Index 0 of each two-entry array is height and index 1 is width. The
// channel counts follow from the grouping: the input has groups * depth channels and the output
// groups * per_group, so a weight has the shape [c_out, kh, kw, depth].
struct PlaneCase {
  const char* name;
  std::size_t n, h, w, groups, depth, per_group, kh, kw;
  std::array<std::size_t, 2> pad_begin, pad_end, stride, dilation;
  std::size_t c() const { return groups * depth; }
  std::size_t c_out() const { return groups * per_group; }
  // Output size along one axis: padded extent less the dilated kernel's span, over the stride,
  // plus one. For "5x5 stride 2" the height is (9 + 2 + 2 - 5) / 2 + 1 = 5 and the width (11 + 4 -
  // 5) / 2 + 1 = 6. The arithmetic is unsigned, so a new case must have a span no larger than its
  // padded input, or the subtraction wraps to a huge size.
  std::size_t out(std::size_t axis) const {
    const std::size_t in = (axis == 0 ? h : w) + pad_begin[axis] + pad_end[axis];
    const std::size_t k = axis == 0 ? kh : kw;
    return (in - (dilation[axis] * (k - 1) + 1)) / stride[axis] + 1;
  }
  PlaneWindow window() const { return {pad_begin, pad_end, stride, dilation, groups}; }
};

// The entries are positional, in the order of PlaneCase's fields. The error test takes entry 0 by
// index and sizes its weight for a 3x3 kernel of depth 1, so a new case belongs after the first
// one.
const PlaneCase kCases[] = {
    {"3x3 depthwise, rows of blocks and a tail",
     1,
     7,
     45,
     5,
     1,
     1,
     3,
     3,
     {1, 1},
     {1, 1},
     {1, 1},
     {1, 1}},
    {"5x5 stride 2", 1, 9, 11, 3, 1, 1, 5, 5, {2, 2}, {2, 2}, {2, 2}, {1, 1}},
    {"asymmetric pads, stride 3, dilation 2",
     1,
     10,
     40,
     2,
     1,
     1,
     3,
     3,
     {0, 2},
     {1, 3},
     {1, 3},
     {2, 2}},
    {"depth multiplier 2", 2, 6, 9, 3, 1, 2, 3, 3, {1, 1}, {1, 1}, {1, 1}, {1, 1}},
    {"groups of 2, three outputs each, 3x2",
     1,
     5,
     8,
     2,
     2,
     3,
     3,
     2,
     {1, 0},
     {0, 1},
     {2, 1},
     {1, 2}},
    {"groups of 8, the deepest served", 1, 4, 33, 2, 8, 2, 2, 3, {0, 1}, {1, 1}, {1, 1}, {1, 1}},
    {"one row, one column, padded", 1, 1, 1, 4, 1, 1, 3, 3, {1, 1}, {1, 1}, {1, 1}, {1, 1}},
    {"1x1 stride 4 over 65 columns", 1, 3, 65, 2, 1, 1, 1, 1, {0, 0}, {0, 0}, {1, 4}, {1, 1}},
    {"kernel wider than the input, padded", 1, 3, 2, 2, 3, 1, 3, 5, {1, 2}, {1, 2}, {1, 1}, {1, 1}},
};

// Each result on one thread and on four, in vectors of eight lanes and in
// the widest the processor runs.
struct Run {
  int threads;
  std::size_t lanes;
};
// A lane count of 0 asks for the widest vectors, while 8 fixes the width. Each run is compared
// with the same expected bytes, so a result that depended on the thread split or the vector width
// would fail.
constexpr Run kRuns[] = {{1, 8}, {1, 0}, {4, 8}, {4, 0}};

// Floats with every class: NaNs of two signs and payloads, infinities,
// signed zeros, subnormals, values whose sums overflow, ordinary ones.
std::vector<float> special_floats(std::size_t count, unsigned seed) {
  // A fixed seed repeats the same values on each call, which lets the two input layouts of a case
  // carry identical data.
  std::mt19937 rng(seed);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            testing::value(0xFFC00001u),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            0.0f,
                            -0.0f,
                            std::numeric_limits<float>::denorm_min(),
                            3.0e38f,
                            -3.0e38f};
  std::uniform_real_distribution<float> d(-2.0f, 2.0f);
  // Nine of the forty equally likely picks are specials, so each special takes about one element
  // in forty. The 1575 input values of the first case hold each about 39 times, with ordinary
  // numbers between them.
  std::uniform_int_distribution<int> pick(0, 39);
  std::vector<float> v(count);
  for (auto& x : v) {
    const int p = pick(rng);
    x = p < static_cast<int>(std::size(specials)) ? specials[p] : d(rng);
  }
  return v;
}

// The input [N, H, W, C] row-major, or the same values channel-first seen
// through a permuted view (as a Conv node's input reaches the kernels).
template <typename T>
struct Input {
  // The view points into this array, so the two are kept together and the array has to live as
  // long as the view is read.
  nd::Array<T> storage;
  nd::View<T> view;
};

template <typename T>
Input<T> input_of(const PlaneCase& c, const std::vector<T>& nhwc, bool channel_first) {
  if (!channel_first) {
    Input<T> in{testing::array_of<T>({c.n, c.h, c.w, c.c()}, nhwc), {}};
    in.view = in.storage.view();
    return in;
  }
  // The channel-first copy holds the same logical elements at other addresses, so both layouts
  // must give the same output.
  std::vector<T> nchw(nhwc.size());
  for (std::size_t n = 0; n < c.n; ++n)
    for (std::size_t y = 0; y < c.h; ++y)
      for (std::size_t x = 0; x < c.w; ++x)
        for (std::size_t ch = 0; ch < c.c(); ++ch)
          nchw[((n * c.c() + ch) * c.h + y) * c.w + x] =
              nhwc[((n * c.h + y) * c.w + x) * c.c() + ch];
  Input<T> in{testing::array_of<T>({c.n, c.c(), c.h, c.w}, std::move(nchw)), {}};
  // The view reads as [N, H, W, C] again, but its neighbouring channels lie a whole plane apart.
  // In the first case (7 x 45, 5 channels) the element strides become 1575, 45, 1 and 315, where
  // the channel-last layout has 1575, 225, 5 and 1.
  in.view = in.storage.view().permuted_axes({0, 2, 3, 1});
  return in;
}

// Materialises the pads that the plane routines take as part of their window, because the
// reference routes have no pad argument. Only height and width grow; the batch and channel borders
// stay zero.
template <typename T>
nd::Array<T> padded(const PlaneCase& c, nd::View<T> input, T fill) {
  const auto a = [](std::size_t v) { return static_cast<std::int64_t>(v); };
  const nd::Border borders[] = {
      {0, 0}, {a(c.pad_begin[0]), a(c.pad_end[0])}, {a(c.pad_begin[1]), a(c.pad_end[1])}, {0, 0}};
  return nd::pad_array(input, borders, fill).value();
}

// Comparing floats with == would reject equal NaNs and accept -0 for +0. The bit patterns tell
// both apart and also show a NaN's sign and payload.
std::vector<std::uint32_t> float_bits(std::span<const float> v) {
  std::vector<std::uint32_t> out(v.size());
  std::memcpy(out.data(), v.data(), v.size() * sizeof(float));
  return out;
}

TEST(PlaneConv, F32MatchesTheOrderedWindowProductBitForBit) {
  for (const PlaneCase& c : kCases) {
    for (const bool channel_first : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.name << (channel_first ? ", channel-first" : ""));
      // A case the planes do not serve would make the comparison below meaningless, so it stops
      // the test.
      ASSERT_TRUE(planes_serve(std::array{c.n, c.h, c.w, c.c()},
                               std::array{c.c_out(), c.kh, c.kw, c.depth}, c.groups));
      const Input<float> in =
          input_of(c, special_floats(c.n * c.h * c.w * c.c(), 1), channel_first);
      const auto weight = testing::array_of<float>(
          {c.c_out(), c.kh, c.kw, c.depth}, special_floats(c.c_out() * c.kh * c.kw * c.depth, 2));
      const auto bias = testing::array_of<float>({c.c_out()}, special_floats(c.c_out(), 3));
      const std::size_t oh = c.out(0), ow = c.out(1);
      const std::size_t count = c.n * oh * ow * c.c_out();
      const auto e = [](std::size_t v) { return static_cast<std::ptrdiff_t>(v); };
      // Element strides of a dense row-major [N, OH, OW, C_out] result, shared by the reference
      // and the plane routine so that their buffers line up index by index. The first case gives
      // 1575, 225, 5 and 1.
      const std::array<std::ptrdiff_t, 4> strides{e(oh * ow * c.c_out()), e(ow * c.c_out()),
                                                  e(c.c_out()), 1};
      std::vector<float> expected(count), ours(count);
      // The pads are operands like any other: a zero from the border times an infinite weight is
      // NaN. A plane routine that skipped the border would therefore differ from this reference.
      const nd::Array<float> x = padded(c, in.view, 0.0f);
      ASSERT_TRUE(conv_nd_into(x.view(), weight.view(), bias.view(), c.stride, c.dilation, c.groups,
                               expected.data(), strides));
      for (const auto& [threads, lanes] : kRuns) {
        // The buffer is reused between runs. Without the reset, an element that one run failed to
        // write would still hold the right answer of the run before.
        std::fill(ours.begin(), ours.end(), 1.0f);
        npu_utils::with_parallel_threads(threads, [&] {
          plane_conv_into(in.view, weight.view(), std::span<const float>(bias.data(), c.c_out()),
                          c.window(), ours.data(), strides, lanes);
        });
        EXPECT_EQ(float_bits(ours), float_bits(expected)) << threads << " threads, " << lanes;
      }
      // Through conv_nd on the padded input, as the depthwise bodies call it.
      const auto through =
          conv_nd<float>(x.view(), weight.view(), bias.view(), c.stride, c.dilation, c.groups);
      ASSERT_TRUE(through);
      EXPECT_EQ(float_bits(through->view().to_vec()), float_bits(expected));
    }
  }
}

// A per-channel record whose factors land on both sides of 1 (left and
// right shifts) or all below it, with the output's range narrow enough
// that many values saturate.
ConvRequantParams params_of(std::mt19937& rng, std::size_t channels, std::int32_t input_zero,
                            std::int32_t output_zero, bool left_shifts) {
  // With 0.05 and 1.0 passed on below as the input and output scales, the factors lie between 0.05
  // and 10 when left shifts are wanted, and between 0.00005 and 0.001 otherwise.
  std::uniform_real_distribution<double> scale(left_shifts ? 1.0 : 0.001,
                                               left_shifts ? 200.0 : 0.02);
  std::uniform_int_distribution<std::int32_t> zero(-3, 3);
  std::vector<double> scales(channels);
  for (auto& s : scales) s = scale(rng);
  std::vector<std::int32_t> zeros(channels);
  for (auto& z : zeros) z = zero(rng);
  return ConvRequantParams::create(scales, input_zero, zeros, output_zero, 0.05, 1.0).value();
}

template <typename T>
void expect_grouped_conv_bytes() {
  // One generator runs through all the loops, so the data of a combination depends on those before
  // it: inserting a case changes the values of the later ones. Unlike in the float test, the two
  // layouts here get different data.
  std::mt19937 rng(7);
  for (const PlaneCase& c : kCases)
    for (const bool channel_first : {false, true})
      for (const bool left_shifts : {false, true}) {
        SCOPED_TRACE(::testing::Message() << c.name << (channel_first ? ", channel-first" : "")
                                          << (left_shifts ? ", left shifts" : ""));
        // The same value serves as the input zero point in the record and as the fill of the pads.
        // A padded cell then contributes (fill - zero point) * weight = 0, which is what the plane
        // routine has to reproduce from its window alone.
        const T fill = static_cast<T>(std::is_signed_v<T> ? -7 : 121);
        const ConvRequantParams params =
            params_of(rng, c.c_out(), fill, std::is_signed_v<T> ? 5 : 130, left_shifts);
        const Input<T> in =
            input_of(c, testing::random_values<T>(rng, c.n * c.h * c.w * c.c()), channel_first);
        const auto weight =
            testing::array_of<T>({c.c_out(), c.kh, c.kw, c.depth},
                                 testing::random_values<T>(rng, c.c_out() * c.kh * c.kw * c.depth));
        std::vector<std::int32_t> biases(c.c_out());
        std::uniform_int_distribution<std::int32_t> b(-40000, 40000);
        for (auto& v : biases) v = b(rng);
        const auto bias = testing::array_of<std::int32_t>({c.c_out()}, biases);
        const nd::Array<T> x = padded(c, in.view, fill);
        const auto nhwc = quantized_grouped_conv<T>(params, x.view(), weight.view(), bias.view(),
                                                    c.stride, c.dilation, c.groups);
        ASSERT_TRUE(nhwc);
        // The grouped route answers in [N, H, W, C] and the plane route in [N, C, H, W], so the
        // reference is permuted before its bytes are compared.
        const std::vector<T> expected = nhwc->view().permuted_axes({0, 3, 1, 2}).to_vec();
        for (const auto& [threads, lanes] : kRuns) {
          const auto ours = npu_utils::with_parallel_threads(threads, [&] {
            return quantized_plane_conv<T>(params, in.view, fill, weight.view(), bias.view(),
                                           c.window(), lanes);
          });
          ASSERT_TRUE(ours);
          // The result has two layers: the outer one reports an error, and the inner one is empty
          // when the routine declines to compute. These small biases must give a computed result,
          // so an empty one fails here.
          ASSERT_TRUE(ours->has_value());
          EXPECT_EQ((*ours)->view().to_vec(), expected) << threads << " threads, " << lanes;
        }
      }
}

TEST(PlaneConv, U8MatchesTheGroupedConvolution) {
  expect_grouped_conv_bytes<std::uint8_t>();
}

TEST(PlaneConv, I8MatchesTheGroupedConvolution) {
  expect_grouped_conv_bytes<std::int8_t>();
}

// Sums that might leave i32 are the checked route's: none is computed
// here. Errors come in the checked route's order and texts.
TEST(PlaneConv, QuantisedLeavesUnprovenSumsAndGivesTheRoutesErrors) {
  const PlaneCase& c = kCases[0];
  std::mt19937 rng(3);
  const ConvRequantParams params = params_of(rng, c.c_out(), 0, 0, false);
  const auto input = testing::array_of<std::uint8_t>(
      {c.n, c.h, c.w, c.c()}, testing::random_values<std::uint8_t>(rng, c.n * c.h * c.w * c.c()));
  const auto weight = testing::array_of<std::uint8_t>(
      {c.c_out(), c.kh, c.kw, c.depth}, std::vector<std::uint8_t>(c.c_out() * 9, 255));
  // The bias leaves room for only 1000 more, while a single product can reach 255 * (255 - 3) =
  // 64260 or more. Staying in range cannot be proven, and the call must succeed with an empty
  // value.
  const auto near_max = testing::array_of<std::int32_t>(
      {c.c_out()}, std::vector<std::int32_t>(c.c_out(), testing::kMax - 1000));
  const auto unproven = quantized_plane_conv<std::uint8_t>(params, input.view(), 0, weight.view(),
                                                           near_max.view(), c.window());
  ASSERT_TRUE(unproven);
  EXPECT_FALSE(unproven->has_value());

  // Two biases for five output channels. Both routes must refuse them with the same text.
  const auto short_bias = testing::array_of<std::int32_t>({2}, {0, 0});
  const auto refused = quantized_plane_conv<std::uint8_t>(params, input.view(), 0, weight.view(),
                                                          short_bias.view(), c.window());
  ASSERT_FALSE(refused);
  const auto grouped = quantized_grouped_conv<std::uint8_t>(
      params, padded(c, input.view(), std::uint8_t{0}).view(), weight.view(), short_bias.view(),
      c.stride, c.dilation, c.groups);
  ASSERT_FALSE(grouped);
  EXPECT_EQ(refused.error().message(), grouped.error().message());

  // Without pads, a 3-row kernel at dilation 5 spans 5 * 2 + 1 = 11 rows of an input that has 7.
  // The near-maximal bias is kept, so getting an error and not an empty value shows that the
  // window check takes precedence over the range proof.
  PlaneWindow too_wide = c.window();
  too_wide.pad_begin = {0, 0};
  too_wide.pad_end = {0, 0};
  too_wide.dilation = {5, 1};
  const auto outside = quantized_plane_conv<std::uint8_t>(params, input.view(), 0, weight.view(),
                                                          near_max.view(), too_wide);
  ASSERT_FALSE(outside);
  // The pads are zero in this window, so the grouped route takes the input as it is.
  const auto grouped_outside = quantized_grouped_conv<std::uint8_t>(
      params, input.view(), weight.view(), near_max.view(), c.stride, too_wide.dilation, c.groups);
  ASSERT_FALSE(grouped_outside);
  EXPECT_EQ(outside.error().message(), grouped_outside.error().message());
}

}  // namespace
}  // namespace npu_alu::alu
