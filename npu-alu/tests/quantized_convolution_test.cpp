/*
 * Checks the 8-bit quantized convolutions by computing each expected element a second, plainer
 * way. Random tensors and parameters go through a 64-bit reference loop, whose sums are rescaled
 * and clamped per channel and then compared with quantized_conv2d, quantized_grouped_conv and
 * PreparedQuantizedConv2d. A live ScopedCapture turns tracing on, which also moves the convolution
 * to its checked path, so a test must create the capture before the call it is meant to affect.
 * Small hand-computed cases pin shapes, error messages, overflow, clamping and trace text. The
 * last section compares the row requantisation with the scalar fixed-point rescale. Fixed seeds
 * drive the random data.
 */
#include "npu-alu/src/quantization/convolution.h"

#include <limits>
#include <optional>
#include <random>

#include <gtest/gtest.h>

#include "npu-alu/src/quantization/conv_support.h"
#include "npu-alu/src/quantization/depthwise_convolution.h"
#include "npu-alu/tests/conv_reference.h"
#include "npu-alu/tests/test_support.h"
#include "oskavel-telemetry/src/capture.h"

namespace npu_alu {
namespace {

using npu_utils::nd::Array;
using npu_utils::nd::View;
using testing::naive_conv2d_sums;

using testing::array_of;
using testing::shape_of;

// The length is read before the vector is moved from: inside one call, the order of evaluating
// size() and the move would be unspecified.
Array<std::int32_t> bias_of(std::vector<std::int32_t> values) {
  const std::size_t n = values.size();
  return array_of<std::int32_t>({n}, std::move(values));
}

// One-entry lists stand for every output channel, so tests with any channel count can share this
// record. An accumulator of 85 stays 85 after the rescale, and output_offset is then added before
// clamping.
ConvRequantParams identity_params(std::int32_t input_offset = 0, std::int32_t output_offset = 0) {
  ConvRequantParams p;
  p.multiplier = {1 << 30};  // x 1/2 ...
  p.left_shift = {1};        // ... x 2 = identity
  p.filter_offsets = {0};
  p.input_offset = input_offset;
  p.output_offset = output_offset;
  return p;
}

// Input n x h x w x c, then oc filters of kh x kw, strides, dilations and groups. c has to be a
// multiple of groups, because the filter depth is taken as c / groups with integer division.
struct RandomCase {
  std::size_t n, h, w, c, oc, kh, kw, sh, sw, dh, dw, groups;
};

// Against the 64-bit loop, through both the proven-safe path (tracing off)
// and the checked path (tracing on, captured).
template <typename T>
void check_against_naive(const RandomCase& rc, std::uint32_t seed, bool traced,
                         std::optional<std::int32_t> input_offset = std::nullopt) {
  // Everything random below comes from this one generator in a fixed order, so adding or moving a
  // draw changes all later data for the same seed.
  std::mt19937 rng(seed);
  const std::size_t cf = rc.c / rc.groups;
  auto x = testing::random_values<T>(rng, rc.n * rc.h * rc.w * rc.c);
  auto f = testing::random_values<T>(rng, rc.oc * rc.kh * rc.kw * cf);
  std::vector<std::int32_t> bias(rc.oc);
  std::uniform_int_distribution<std::int32_t> bd(-50000, 50000);
  for (auto& b : bias) b = bd(rng);
  const bool is_u8 = std::is_same_v<T, std::uint8_t>;
  // An explicit input_offset replaces the type's usual one (117 or -3). That is how callers push
  // the shifted inputs out of the 16-bit range without touching the other parameters.
  const auto params = testing::random_params(rng, rc.oc, input_offset.value_or(is_u8 ? 117 : -3),
                                             is_u8 ? 128 : 2, is_u8 ? 100 : -20, is_u8 ? 150 : 20);
  // The reference subtracts the same offsets but returns raw sums. Rescaling and clamping happen
  // at the comparison, so a mismatch there can come from either stage.
  const auto sums =
      naive_conv2d_sums<T>(x, rc.n, rc.h, rc.w, rc.c, f, rc.oc, rc.kh, rc.kw, rc.sh, rc.sw, rc.dh,
                           rc.dw, rc.groups, bias, params.input_offset, params.filter_offsets);
  const auto input = array_of<T>({rc.n, rc.h, rc.w, rc.c}, x);
  const auto filter = array_of<T>({rc.oc, rc.kh, rc.kw, cf}, f);
  const auto b = bias_of(bias);
  // Tracing lasts as long as this object, so it sits in an optional at function scope: emplaced it
  // covers the calls below, left empty they run untraced.
  std::optional<oskavel_telemetry::ScopedCapture> capture;
  if (traced) capture.emplace();
  const auto out = quantized_conv2d<T>(params, input.view(), filter.view(), b.view(),
                                       {rc.sh, rc.sw}, {rc.dh, rc.dw}, rc.groups)
                       .value();
  ASSERT_EQ(out.len(), sums.size());
  // Channels are the last axis, so i % rc.oc is the output channel and selects that channel's
  // multiplier and shift.
  for (std::size_t i = 0; i < sums.size(); ++i)
    ASSERT_EQ(out.data()[i], testing::clamp_output<T>(sums[i], params, i % rc.oc)) << "at " << i;
  // Each output element leaves two records, one for its window and one for its result. Counting
  // before the grouped call keeps the figure to quantized_conv2d alone.
  if (traced) {
    EXPECT_EQ(capture->events().size(), 2 * sums.size());
  }

  // The grouped entry point takes strides and dilations as spans, because it accepts other ranks
  // too. On rank 4 it has to give an array equal to the first result.
  const std::array<std::size_t, 2> strides{rc.sh, rc.sw}, dilations{rc.dh, rc.dw};
  const auto grouped = quantized_grouped_conv<T>(params, input.view(), filter.view(), b.view(),
                                                 strides, dilations, rc.groups)
                           .value();
  EXPECT_EQ(grouped, out);
}

// The cases mix batches, strides, dilations and groups. In the second, a kernel height of 3 at
// dilation 2 spans 5 rows, so height 9 at stride 2 gives (9 - 5) / 2 + 1 = 3 rows. The last has 8
// groups of one channel each.
TEST(QuantizedConv2d, MatchesNaiveLoopOnRandomTensors) {
  const RandomCase cases[] = {
      {1, 7, 6, 4, 6, 3, 3, 1, 1, 1, 1, 1}, {2, 9, 8, 4, 6, 3, 2, 2, 1, 2, 1, 2},
      {1, 5, 5, 6, 3, 1, 1, 1, 1, 1, 1, 3}, {1, 12, 10, 16, 16, 3, 3, 1, 2, 1, 3, 1},
      {1, 6, 6, 8, 8, 2, 2, 2, 2, 1, 1, 8},
  };
  // The seed advances on every call, so the traced and untraced runs of a case see different data;
  // each is compared with its own reference, not with the other.
  std::uint32_t seed = 1;
  for (const auto& rc : cases)
    for (const bool traced : {false, true}) {
      check_against_naive<std::uint8_t>(rc, seed++, traced);
      check_against_naive<std::int8_t>(rc, seed++, traced);
    }
  // Offsets beyond 16 bits: the plain path runs on i32 operands.
  for (const bool traced : {false, true}) {
    // With offset 70000 a u8 input becomes -70000 to -69745, and with -90000 an i8 input becomes
    // 89872 to 90127, both far outside 16 bits.
    check_against_naive<std::uint8_t>(cases[0], seed++, traced, 70000);
    check_against_naive<std::int8_t>(cases[2], seed++, traced, -90000);
  }
}

TEST(QuantizedConv2d, TilesCoverEveryPositionAndChannel) {
  // The plain path takes positions in chunks of 48 and tiles of 6 by 16
  // channels: sizes that leave partial chunks, tiles and channel blocks,
  // even depths (read in place) and odd ones (gathered), groups of both.
  const RandomCase cases[] = {
      {2, 14, 13, 10, 20, 3, 3, 1, 1, 1, 1, 1},  // 132 positions, blocks 16 + 4
      {1, 11, 9, 5, 35, 3, 3, 1, 1, 1, 1, 1},    // odd depth, 63 positions, 3 blocks
      {1, 10, 12, 6, 34, 3, 3, 1, 1, 1, 1, 2},   // groups of depth 3 and 17 outputs
      {1, 9, 17, 32, 48, 3, 3, 2, 1, 1, 2, 4},   // groups of depth 8, strides, dilation
      {3, 4, 4, 1, 1, 3, 3, 1, 1, 1, 1, 1},      // one channel, one position each
  };
  // Position counts against the chunk of 48: 12 x 11 = 132 leaves 36, 9 x 7 = 63 leaves 15, 8 x 10
  // = 80 leaves 32 and 4 x 13 = 52 leaves 4. Of these remainders, 15, 32 and 4 also end in a tile
  // of fewer than 6 positions.
  std::uint32_t seed = 100;
  for (const auto& rc : cases)
    for (const bool traced : {false, true}) {
      check_against_naive<std::uint8_t>(rc, seed++, traced);
      check_against_naive<std::int8_t>(rc, seed++, traced);
    }
}

// Tracing stays off here because it would select the checked path, and the choice between 16-bit
// and i32 operands belongs to the plain one.
TEST(QuantizedConv2d, SixteenBitOperandLimit) {
  // Input minus offset reaching 32767 runs on 16-bit operands (the offset
  // itself may not fit 16 bits); reaching -32768 or beyond runs on i32.
  const RandomCase rc{1, 7, 6, 4, 6, 3, 3, 1, 1, 1, 1, 1};
  std::uint32_t seed = 200;
  // For u8, offset -32512 gives at most 255 + 32512 = 32767, the last value that fits. Offset
  // 32800 reaches -32800 at input 0, and 33000 goes further.
  for (const std::int32_t offset : {-32512, 32800, 33000})
    check_against_naive<std::uint8_t>(rc, seed++, false, offset);
  // For i8, -32640 gives 127 + 32640 = 32767. On the other side 32639 gives -128 - 32639 = -32767,
  // while 32640 gives exactly -32768 and so already belongs to the i32 route.
  for (const std::int32_t offset : {-32640, 32639, 32640, 40000})
    check_against_naive<std::int8_t>(rc, seed++, false, offset);
}

TEST(QuantizedConv2d, ArgumentErrors) {
  const auto p = identity_params();
  // Six zeros match the six filters of f, so the bias is not what gets refused until the short one
  // is passed further down.
  const auto b = bias_of(std::vector<std::int32_t>(6, 0));
  const auto x2 = Array<std::uint8_t>::zeros({5, 5});
  const auto f = Array<std::uint8_t>::zeros({6, 3, 3, 2});
  EXPECT_EQ(quantized_conv2d<std::uint8_t>(p, x2.view(), f.view(), b.view(), {1, 1}, {1, 1}, 1)
                .error()
                .message(),
            "the number of dimensions should be 3 or 4.");
  const auto x5 = Array<std::uint8_t>::zeros({1, 1, 5, 5, 4});
  EXPECT_FALSE(quantized_conv2d<std::uint8_t>(p, x5.view(), f.view(), b.view(), {1, 1}, {1, 1}, 2));
  const auto x = Array<std::uint8_t>::zeros({1, 5, 5, 4});
  EXPECT_EQ(quantized_conv2d<std::uint8_t>(p, x.view(), f.view(), b.view(), {1, 1}, {1, 1}, 3)
                .error()
                .message(),
            "filter depth(2) should be equal to input group depth(4 / 3)");
  // The same arguments with two groups are accepted (depth 4 / 2 = 2), which shows that the
  // refusals around it come from the one argument each of them changes.
  EXPECT_TRUE(quantized_conv2d<std::uint8_t>(p, x.view(), f.view(), b.view(), {1, 1}, {1, 1}, 2));
  // Holes the callers never hit: error values, no reads outside the buffers.
  const auto short_bias = bias_of({1, 2});
  EXPECT_FALSE(
      quantized_conv2d<std::uint8_t>(p, x.view(), f.view(), short_bias.view(), {1, 1}, {1, 1}, 2));
  // With depth 0 on both sides, a comparison of depth times groups would hold for zero groups (0 =
  // 0 * 0), so this case needs a refusal of its own before anything divides by groups.
  const auto f0 = Array<std::uint8_t>::zeros({6, 3, 3, 0});
  const auto x0 = Array<std::uint8_t>::zeros({1, 5, 5, 0});
  EXPECT_FALSE(
      quantized_conv2d<std::uint8_t>(p, x0.view(), f0.view(), b.view(), {1, 1}, {1, 1}, 0));
  // A kernel of height 7 has no window in an input of height 5; an unsigned 5 - 7 would wrap to a
  // huge output height.
  const auto big = Array<std::uint8_t>::zeros({6, 7, 3, 2});
  EXPECT_FALSE(
      quantized_conv2d<std::uint8_t>(p, x.view(), big.view(), b.view(), {1, 1}, {1, 1}, 2));
  // Without a multiplier there is no record to apply to any channel, so the call must fail instead
  // of indexing an empty list.
  ConvRequantParams empty = p;
  empty.multiplier.clear();
  EXPECT_FALSE(
      quantized_conv2d<std::uint8_t>(empty, x.view(), f.view(), b.view(), {1, 1}, {1, 1}, 2));
}

TEST(QuantizedConv2d, ShapesRanksAndGroups) {
  const auto p = identity_params();
  const auto b = bias_of(std::vector<std::int32_t>(8, 0));
  // All inputs and weights are 1 with zero offsets, so every window sums 3 * 3 * 2 = 18 ones. An
  // input without a batch axis gives an output without one.
  const auto x3 = Array<std::int8_t>::full(std::array<std::size_t, 3>{5, 5, 2}, 1);
  const auto f = Array<std::int8_t>::full(std::array<std::size_t, 4>{8, 3, 3, 2}, 1);
  const auto out3 =
      quantized_conv2d<std::int8_t>(p, x3.view(), f.view(), b.view(), {1, 1}, {1, 1}, 1).value();
  EXPECT_EQ(shape_of(out3), (std::vector<std::size_t>{3, 3, 8}));
  for (const auto v : out3) EXPECT_EQ(v, 18);  // one record serves all eight channels
  const auto out4 = quantized_conv2d<std::int8_t>(p, x3.view().insert_axis(0), f.view(), b.view(),
                                                  {1, 1}, {1, 1}, 1)
                        .value();
  EXPECT_EQ(shape_of(out4), (std::vector<std::size_t>{1, 3, 3, 8}));
  EXPECT_EQ(out4.as_span().size(), out3.as_span().size());
  // Height 7, kernel 3, dilation 2, stride 2: two rows of windows.
  const auto tall = Array<std::int8_t>::zeros({1, 7, 5, 2});
  // The first pair is the strides and the second the dilations. The kernel spans 5 rows, giving (7
  // - 5) / 2 + 1 = 2, and the width is 5 - 3 + 1 = 3.
  const auto o =
      quantized_conv2d<std::int8_t>(p, tall.view(), f.view(), b.view(), {2, 1}, {2, 1}, 1).value();
  EXPECT_EQ(shape_of(o), (std::vector<std::size_t>{1, 2, 3, 8}));
  // Empty batch.
  const auto none = Array<std::int8_t>::zeros({0, 5, 5, 2});
  EXPECT_EQ(
      shape_of(quantized_conv2d<std::int8_t>(p, none.view(), f.view(), b.view(), {1, 1}, {1, 1}, 1)
                   .value()),
      (std::vector<std::size_t>{0, 3, 3, 8}));
}

TEST(QuantizedConv2d, OverflowIsPerPartialSumInOrder) {
  // Products 1 then -5: the total fits but the first running sum does not.
  const auto x = array_of<std::int8_t>({1, 1, 2, 1}, {1, 1});
  const auto f = array_of<std::int8_t>({1, 1, 2, 1}, {1, -5});
  const auto p = identity_params();
  for (const bool traced : {false, true}) {
    std::optional<oskavel_telemetry::ScopedCapture> capture;
    if (traced) capture.emplace();
    const auto max_bias = bias_of({std::numeric_limits<std::int32_t>::max()});
    // The maximum bias plus 1 leaves the i32 range, although adding -5 next would bring it back to
    // the maximum minus 4. The message names the starting bias, not the running sum.
    EXPECT_EQ(
        quantized_conv2d<std::int8_t>(p, x.view(), f.view(), max_bias.view(), {1, 1}, {1, 1}, 1)
            .error()
            .message(),
        "overflow occurred during accumulation, bias: 2147483647");
    const auto g = quantized_grouped_conv<std::int8_t>(p, x.view(), f.view(), max_bias.view(),
                                                       std::array<std::size_t, 2>{1, 1},
                                                       std::array<std::size_t, 2>{1, 1}, 1);
    EXPECT_EQ(g.error().message(), "overflow occurred during accumulation, bias: 2147483647");
    // The mirror image at the lower bound: the minimum minus 1 overflows before the 5 is added.
    const auto fneg = array_of<std::int8_t>({1, 1, 2, 1}, {-1, 5});
    const auto min_bias = bias_of({std::numeric_limits<std::int32_t>::min()});
    EXPECT_EQ(
        quantized_conv2d<std::int8_t>(p, x.view(), fneg.view(), min_bias.view(), {1, 1}, {1, 1}, 1)
            .error()
            .message(),
        "overflow occurred during accumulation, bias: -2147483648");
    if (traced) {
      // Three calls have failed by now, yet two records are expected, which fits one from each
      // quantized_conv2d call and none from the grouped one. The result record follows the
      // accumulation, so a failed sum never gets that far.
      EXPECT_EQ(capture->events().size(), 2u);  // two window records, no result
    }
  }
}

// One prepared filter over inputs of other heights, widths and batches,
// each against the 64-bit loop: the geometry is the input's, not the first
// one's. A bias near the top of i32 lets a zero-point input take the 16-bit
// route and random ones the checked path (no sum can be shown to fit), and
// the traces name the slice passed to each run.
TEST(PreparedQuantizedConv2d, EachInputEqualsTheLoopWhateverItsSize) {
  // zero_point_only fills the input with 117, the input offset, so every product is zero and each
  // sum is just the channel's bias.
  struct Input {
    std::size_t n, h, w;
    bool zero_point_only;
  };
  for (const std::size_t c : {4, 5}) {  // read in place, gathered
    SCOPED_TRACE(c);
    const std::size_t oc = 20, kh = 3, kw = 2, groups = 1;
    std::mt19937 rng(static_cast<std::uint32_t>(300 + c));
    const auto f = testing::random_values<std::uint8_t>(rng, oc * kh * kw * c);
    const auto params = testing::random_params(rng, oc, 117, 128, 100, 150);
    // The higher top leaves 300000 below the i32 maximum. At depth 4 a window adds 24 products,
    // and 24 * 138 * 128 = 423936 would not fit, so a worst-case bound fails. The sums of the
    // drawn data do have to fit, since value() is taken from each run.
    for (const std::int32_t top : {0, std::numeric_limits<std::int32_t>::max() - 300000}) {
      std::vector<std::int32_t> bias(oc);
      for (std::size_t i = 0; i < oc; ++i) bias[i] = top - static_cast<std::int32_t>(i * 997);
      const auto filter = array_of<std::uint8_t>({oc, kh, kw, c}, f);
      const auto b = bias_of(bias);
      // Created once for all the inputs below, so anything kept from one run that depended on its
      // size would show up in the next.
      const auto prepared = PreparedQuantizedConv2d<std::uint8_t>::create(
                                params, filter.view(), b.view(), {2, 1}, {1, 2}, groups)
                                .value();
      // The kernel spans 3 x 3 here (height 3, width 2 at dilation 2), with stride 2 down. The
      // outputs are 4 x 6, two of 2 x 11, 1 x 1 and 5 x 2, so the sizes both grow and shrink
      // between runs.
      const Input inputs[] = {
          {1, 9, 8, false}, {2, 5, 13, false}, {1, 3, 3, true}, {1, 12, 4, false}};
      std::size_t slice = 0;
      for (const Input& in : inputs) {
        SCOPED_TRACE(in.h * 100 + in.w);
        auto x = testing::random_values<std::uint8_t>(rng, in.n * in.h * in.w * c);
        if (in.zero_point_only) std::fill(x.begin(), x.end(), 117);
        const auto sums =
            naive_conv2d_sums<std::uint8_t>(x, in.n, in.h, in.w, c, f, oc, kh, kw, 2, 1, 1, 2,
                                            groups, bias, 117, params.filter_offsets);
        const auto input = array_of<std::uint8_t>({in.n, in.h, in.w, c}, x);
        // The slice index is set on a copy, leaving the shared params as they were for the
        // reference and the later runs. The index must not influence the values.
        const auto out =
            prepared.run(input.view(), ConvRequantParams(params).with_slice_index(slice++)).value();
        ASSERT_EQ(out.len(), sums.size());
        for (std::size_t i = 0; i < sums.size(); ++i)
          ASSERT_EQ(out.data()[i], testing::clamp_output<std::uint8_t>(sums[i], params, i % oc))
              << "at " << i;
      }
      // Three axes in, three out; an input of another depth is refused.
      const auto plain = Array<std::uint8_t>::full(std::array<std::size_t, 3>{4, 3, c}, 117);
      EXPECT_EQ(shape_of(prepared.run(plain.view(), params).value()),
                (std::vector<std::size_t>{1, 1, oc}));
      const auto deeper = Array<std::uint8_t>::zeros({1, 4, 4, c + 1});
      EXPECT_EQ(
          prepared.run(deeper.view(), params).error().message(),
          fmt::format("filter depth({}) should be equal to input group depth({} / 1)", c, c + 1));
    }
  }
  // The traces carry the index of the slice's record.
  const auto x = array_of<std::int8_t>({1, 1, 1}, {3});
  const auto f = array_of<std::int8_t>({1, 1, 1, 1}, {2});
  const auto b = bias_of({1});
  const auto prepared = PreparedQuantizedConv2d<std::int8_t>::create(identity_params(), f.view(),
                                                                     b.view(), {1, 1}, {1, 1}, 1)
                            .value();
  oskavel_telemetry::ScopedCapture capture;
  // 3 * 2 + 1 = 7. The filter was prepared with a record that set no slice index, so the 6 in the
  // trace can come only from the record given to run.
  EXPECT_EQ(prepared.run(x.view(), identity_params().with_slice_index(6)).value().data()[0], 7);
  ASSERT_EQ(capture.events().size(), 2u);
  EXPECT_NE(capture.events()[0].message.find("NxHP[6]"), std::string::npos);
  // Filter, bias and record errors come from create.
  EXPECT_FALSE(PreparedQuantizedConv2d<std::int8_t>::create(identity_params(), x.view(), b.view(),
                                                            {1, 1}, {1, 1}, 1));
  const auto none = bias_of({});
  EXPECT_FALSE(PreparedQuantizedConv2d<std::int8_t>::create(identity_params(), f.view(),
                                                            none.view(), {1, 1}, {1, 1}, 1));
  // Zero groups has to be refused at creation, before a run would divide the input depth by it.
  EXPECT_FALSE(PreparedQuantizedConv2d<std::int8_t>::create(identity_params(), f.view(), b.view(),
                                                            {1, 1}, {1, 1}, 0));
}

TEST(QuantizedConv2d, ClampsToTheOutputType) {
  const auto x8 = array_of<std::int8_t>({1, 1, 1, 1}, {0});
  const auto xu = array_of<std::uint8_t>({1, 1, 1, 1}, {0});
  const auto f8 = array_of<std::int8_t>({1, 1, 1, 1}, {0});
  const auto fu = array_of<std::uint8_t>({1, 1, 1, 1}, {0});
  // Zero inputs and weights make the sum equal the bias, so each row lists a bias and its clamped
  // value for both types: 300 becomes 255 or 127, and -5 becomes 0 or stays -5.
  struct Case {
    std::int32_t bias;
    int u8, i8;
  } cases[] = {{300, 255, 127}, {-5, 0, -5}, {-200, 0, -128}, {100, 100, 100}};
  for (const auto& c : cases) {
    const auto b = bias_of({c.bias});
    EXPECT_EQ(quantized_conv2d<std::uint8_t>(identity_params(), xu.view(), fu.view(), b.view(),
                                             {1, 1}, {1, 1}, 1)
                  ->data()[0],
              c.u8);
    EXPECT_EQ(quantized_conv2d<std::int8_t>(identity_params(), x8.view(), f8.view(), b.view(),
                                            {1, 1}, {1, 1}, 1)
                  ->data()[0],
              c.i8);
  }
}

TEST(QuantizedConv2d, TraceRecordsText) {
  // One output element at (oh, ow) = (1, 2) with stride 2: window origin (2, 4).
  std::vector<std::int8_t> xs(5 * 6);
  // Row 2, column 4 of the 5 x 6 input is the only non-zero value, so a wrong window origin would
  // show a 0 in the pair list.
  xs[2 * 6 + 4] = -3;
  const auto x = array_of<std::int8_t>({5, 6, 1}, xs);
  const auto f = array_of<std::int8_t>({1, 1, 1, 1}, {5});
  const auto b = bias_of({100});
  oskavel_telemetry::ScopedCapture capture;
  ConvRequantParams p = identity_params(0, 3);
  // The index appears in the trace as NxHP[4].
  p.slice_index = 4;
  ASSERT_TRUE(quantized_conv2d<std::int8_t>(p, x.view(), f.view(), b.view(), {2, 2}, {1, 1}, 1));
  const auto events = capture.events();
  // A 1 x 1 kernel at stride 2 gives 3 x 3 outputs from 5 x 6, with two records each.
  ASSERT_EQ(events.size(), 2u * 3 * 3);
  const std::string tail = ",\n" + std::string(28, ' ');
  // Elements are numbered row by row: (1, 2) is element 5, so its window record is event 10 and
  // its result record event 11.
  const std::size_t element = 1 * 3 + 2;
  // Pairs and bias are printed in hexadecimal: -3 as the 32-bit FFFFFFFD and the bias 100 as 64.
  // Positions and sizes are decimal.
  EXPECT_EQ(events[2 * element].message,
            "\nslice:  NxHP[4],\ncommon: G[0], |C|=1,\ninput:  H[2.._+1]W[4.._+1],\noutput: "
            "H[1]W[2]C[0],\ninput_slice X weight_slice: \n0:\t(FFFFFFFD,5), ,\nbias: 64" +
                tail);
  // The accumulator is decimal: 100 + (-3 * 5) = 85, and the output offset of 3 makes it 88.
  EXPECT_EQ(
      events[2 * element + 1].message,
      "\nacc: 85,\nquantized: 88 (multiplier(1073741824), left_shift(1), output_offset(3))" + tail);
  EXPECT_EQ(events[0].target, "ziv_ide::quantization::convolution");
  EXPECT_EQ(events[0].spans, (std::vector<std::string>{"conv_calc"}));
}

TEST(QuantizedConv2d, TracePairListBreaksEvery32Pairs) {
  // 33 channels under a 1 x 1 kernel give one window of 33 pairs, one more than a line holds. The
  // second line starts with the decimal index of its first pair, 32.
  const auto x = Array<std::uint8_t>::full(std::array<std::size_t, 3>{1, 1, 33}, 2);
  const auto f = Array<std::uint8_t>::full(std::array<std::size_t, 4>{1, 1, 1, 33}, 1);
  const auto b = bias_of({0});
  oskavel_telemetry::ScopedCapture capture;
  ASSERT_TRUE(quantized_conv2d<std::uint8_t>(identity_params(), x.view(), f.view(), b.view(),
                                             {1, 1}, {1, 1}, 1));
  std::string pairs = "\n0:\t";
  for (int i = 0; i < 32; ++i) pairs += "(2,1), ";
  pairs += "\n32:\t(2,1), ";
  EXPECT_NE(capture.events().at(0).message.find("weight_slice: " + pairs + ",\nbias: 0"),
            std::string::npos);
}

TEST(QuantizedGroupedConv, ArgumentChecksInOrder) {
  const auto p = identity_params();
  const auto b = bias_of({0, 0, 0, 0});
  const auto x = Array<std::uint8_t>::zeros({1, 5, 4});
  const auto w = Array<std::uint8_t>::zeros({4, 3, 2});
  const auto w4 = Array<std::uint8_t>::zeros({4, 3, 3, 2});
  const std::array<std::size_t, 1> one{1};
  const std::array<std::size_t, 2> two{1, 1};
  // Each call below breaks one rule and keeps the others, so the expected text identifies the
  // check that fired.
  auto message = [&](const auto& in, const auto& wt, std::span<const std::size_t> s,
                     std::span<const std::size_t> d, std::size_t groups) {
    return quantized_grouped_conv<std::uint8_t>(p, in.view(), wt.view(), b.view(), s, d, groups)
        .error()
        .message();
  };
  EXPECT_EQ(message(x, w4, one, one, 2), "input ndim(3) is not equal to weight ndim(4).");
  EXPECT_EQ(message(x, w, one, one, 3),
            "input depth(4) is not equal to weight depth(2) * groups(3).");
  EXPECT_EQ(message(x, w, one, two, 2), "stride length(1) is not equal to dilation length(2).");
  EXPECT_EQ(message(x, w, two, two, 2), "stride length(2) is not equal to input ndim(3) - 2.");
  // For rank 1 the expected stride length would be -1. The message spells out the subtraction
  // instead of its result, which in unsigned arithmetic would be a huge number.
  const auto x1 = Array<std::uint8_t>::zeros({4});
  const auto w1 = Array<std::uint8_t>::zeros({4});
  EXPECT_EQ(message(x1, w1, {}, {}, 1), "stride length(0) is not equal to input ndim(1) - 2.");
}

TEST(QuantizedGroupedConv, FullyConnectedAndUncoveredChannels) {
  // Rank 2: [N, C] x [O, C / groups]; O = 5 with 2 groups leaves channel 4 at 0.
  const auto x = array_of<std::int8_t>({2, 4}, {1, 2, 3, 4, -1, -2, -3, -4});
  // 5 / 2 = 2 outputs per group: channels 0 and 1 read the first two inputs, channels 2 and 3 the
  // last two. The weights 9, 9 of channel 4 are never used.
  const auto w = array_of<std::int8_t>({5, 2}, {1, 1, 1, -1, 1, 1, 2, 0, 9, 9});
  const auto b = bias_of({10, 20, 30, 40});  // channel 4 needs no bias
  const auto out = quantized_grouped_conv<std::int8_t>(identity_params(), x.view(), w.view(),
                                                       b.view(), {}, {}, 2)
                       .value();
  EXPECT_EQ(shape_of(out), (std::vector<std::size_t>{2, 5}));
  // First row: 10 + 1 + 2 = 13, 20 + 1 - 2 = 19, 30 + 3 + 4 = 37 and 40 + 2 * 3 = 46, then 0 for
  // the uncovered channel. The second row negates the products: 7, 21, 23, 34.
  EXPECT_EQ(out.view().to_vec(), (std::vector<std::int8_t>{13, 19, 37, 46, 0, 7, 21, 23, 34, 0}));
}

}  // namespace
}  // namespace npu_alu

namespace npu_alu::conv_detail {
namespace {

// The row requantisation (eight lanes at a time where the host allows)
// against the fixed-point rescale, offset and clamp, element by element.
template <typename T>
void check_requantize_row(std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::int32_t> any(std::numeric_limits<std::int32_t>::min(),
                                                  std::numeric_limits<std::int32_t>::max());
  std::uniform_int_distribution<int> shifts_of(-31, 12);
  // The order matters to the lanes below: at index 3 sits -2^31, which lane 35 picks as both value
  // and multiplier whenever round is a multiple of 8. Twice that product is 2^63, so the rescale
  // has to saturate.
  const std::int32_t edges[] = {
      0,       1,          -1,    std::numeric_limits<std::int32_t>::min(),
      1 << 30, -(1 << 30), 12345, std::numeric_limits<std::int32_t>::max()};
  // 67 is eight full blocks of 8 and a tail of 3, 8 is exactly one block, and 5 has no full block
  // at all.
  for (const std::size_t n : {std::size_t{67}, std::size_t{8}, std::size_t{5}})
    for (int round = 0; round < 300; ++round) {
      std::vector<std::int32_t> values(n), multipliers(n);
      std::vector<std::int8_t> shifts(n);
      for (std::size_t i = 0; i < n; ++i) {
        // The shift by i % 31 spreads the random values over all magnitudes; unshifted, nearly all
        // would be huge and clamp to the ends of the output type.
        values[i] = i % 5 == 0 ? edges[(i + round) % 8] : any(rng) >> (i % 31);
        multipliers[i] = i % 7 == 0 ? edges[(i + 3 * round) % 8] : any(rng);
        shifts[i] = static_cast<std::int8_t>(shifts_of(rng));
      }
      // Every third round takes any i32 offset, so the sum with the rescaled value can pass the
      // i32 bounds. The other rounds stay within -100 to 99, where results are less likely to
      // clamp.
      const std::int32_t offset = round % 3 == 0 ? any(rng) : (round % 200) - 100;
      std::vector<T> out(n);
      requantize_row(values.data(), multipliers.data(), shifts.data(), offset, out.data(), n);
      for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t q =
            multiply_by_quantized_multiplier(values[i], multipliers[i], shifts[i]);
        // The offset is added without wrap-around, then clamped.
        ASSERT_EQ(out[i], clamp_to<T>(add_offset_saturating(q, offset)))
            << values[i] << " " << multipliers[i] << " " << int{shifts[i]} << " " << offset;
      }
    }
}

TEST(ConvRescale, RowRequantisationEqualsTheFixedPointRescale) {
  check_requantize_row<std::uint8_t>(5);
  check_requantize_row<std::int8_t>(6);
}

// Several rows with the same channel lists, rows further apart than their
// length or adjacent (rescaled several at a time, 200 channels in runs of
// two rows): each row as the element-wise reference gives it and the slots
// between rows untouched. Offsets near the i32 bounds, a multiplier of -2^31
// (whose square with a value of -2^31 saturates) or neither take the
// different clamping and saturation paths.
template <typename T>
void check_requantize_rows(std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::int32_t> any(std::numeric_limits<std::int32_t>::min(),
                                                  std::numeric_limits<std::int32_t>::max());
  std::uniform_int_distribution<int> shifts_of(-31, 12);
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  // 90 fits both signed and unsigned 8-bit outputs, so one marker serves both instantiations.
  constexpr T kUntouched = T{90};
  for (const std::size_t n : {16, 64, 13, 3, 200})
    for (const std::size_t gap : {3, 0})
      for (const std::int32_t offset : {0, -128, 128, kMax - 5, kMin + 5, kMax, kMin})
        for (const bool min_multiplier : {false, true}) {
          // An odd number of rows leaves one over when rows are taken in pairs. The stride counts
          // elements and is the same for values and outputs.
          const std::size_t rows = 5, stride = n + gap;
          std::vector<std::int32_t> multipliers(n), values(rows * stride, 0);
          std::vector<std::int8_t> shifts(n);
          for (std::size_t i = 0; i < n; ++i) {
            multipliers[i] = any(rng) >> (i % 3);
            shifts[i] = static_cast<std::int8_t>(shifts_of(rng));
          }
          // Row 0 holds -2^31 in every lane, so this lane multiplies -2^31 by itself there, while
          // the other rows meet the same multiplier with ordinary values.
          if (min_multiplier) multipliers[n / 2] = kMin;
          for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t i = 0; i < n; ++i)
              values[r * stride + i] = r == 0 ? kMin : any(rng) >> ((r + i) % 31);
          std::vector<T> out(rows * stride, kUntouched);
          requantize_rows(values.data(), rows, stride, multipliers.data(), shifts.data(), offset,
                          out.data(), n);
          for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t i = 0; i < stride; ++i) {
              const std::size_t at = r * stride + i;
              // Slots past n belong to the gap and must keep the marker; with a gap of 0 this
              // branch is never taken.
              if (i >= n) {
                ASSERT_EQ(out[at], kUntouched) << "row " << r << " slot " << i;
                continue;
              }
              const std::int32_t q =
                  multiply_by_quantized_multiplier(values[at], multipliers[i], shifts[i]);
              ASSERT_EQ(out[at], clamp_to<T>(add_offset_saturating(q, offset)))
                  << "n " << n << " row " << r << " lane " << i << ": " << values[at] << " "
                  << multipliers[i] << " " << int{shifts[i]} << " " << offset;
            }
        }
}

TEST(ConvRescale, RowsRequantisationEqualsTheFixedPointRescale) {
  check_requantize_rows<std::uint8_t>(7);
  check_requantize_rows<std::int8_t>(8);
}

}  // namespace
}  // namespace npu_alu::conv_detail
