/*
 * Checks the helpers that prepare convolution operands: padding, cropping, dilation,
 * image-to-column gathering, flipping, widening and zero-point subtraction, along with a text dump
 * of value pairs. The shape-changing tests fill small tensors with consecutive numbers, pass a
 * view to a helper and compare the shape or row-major elements with values written out by hand, so
 * a misplaced element shows by its number. Refusals are matched by exact message where the text
 * matters and otherwise just as a failed result. Extreme sizes and zero points are included
 * because wrap-around is part of the expected behaviour. The tests share no state and can run in
 * any order.
 */
#include "npu-alu/src/tensor/conv_operands.h"

#include <gtest/gtest.h>

#include <limits>

#include "npu-alu/src/quantization/conv_trace.h"
#include "npu-alu/src/quantization/operand_maps.h"
#include "npu-alu/src/tensor/pad_axis.h"
#include "npu-alu/tests/test_support.h"
#include "npu-utils/src/numbers/bf16.h"

namespace npu_alu {
namespace {

using npu_utils::nd::Array;

// Builds a row-major tensor of consecutive values, so {2, 3} gives the rows 1 2 3 and 4 5 6. The
// counter is cast to T, so shapes should stay small enough for the values to remain distinct.
template <typename T>
Array<T> iota(std::vector<std::size_t> shape, int start = 1) {
  std::size_t n = 1;
  for (const auto s : shape) n *= s;
  std::vector<T> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<T>(start + static_cast<int>(i));
  return Array<T>::from_vec(std::span<const std::size_t>(shape), std::move(v)).value();
}

using testing::elements;
using testing::shape_of;

TEST(PadAxis, SlabsAroundTheInput) {
  const auto a = iota<std::uint8_t>({2, 3});
  // Arguments after the view are the axis, the count before, the count after and the fill. The
  // width becomes 1 + 3 + 2 = 6, and each row is padded separately.
  const auto p = pad_axis<std::uint8_t>(a.view(), 1, 1, 2, 7).value();
  EXPECT_EQ(shape_of(p), (std::vector<std::size_t>{2, 6}));
  EXPECT_EQ(elements(p), (std::vector<std::uint8_t>{7, 1, 2, 3, 7, 7, 7, 4, 5, 6, 7, 7}));
  EXPECT_EQ(pad_axis<std::uint8_t>(a.view(), 0, 0, 0, 7).value(), a);
  EXPECT_EQ(elements(pad_axis<std::uint8_t>(a.view(), 0, 0, 1, 9).value()),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 9, 9, 9}));
  // A transposed input comes out row-major.
  EXPECT_EQ(elements(pad_axis<std::uint8_t>(a.view().reversed_axes(), 1, 0, 1, 0).value()),
            (std::vector<std::uint8_t>{1, 4, 0, 2, 5, 0, 3, 6, 0}));
  // Empty along the axis: fill only; empty on another axis: an empty result.
  const auto hollow = Array<float>::zeros({2, 0});
  // Two rows of 1 + 0 + 1 elements, all of them fill.
  EXPECT_EQ(elements(pad_axis<float>(hollow.view(), 1, 1, 1, 0.5f).value()),
            (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f}));
  const auto flat = Array<npu_utils::bf16>::zeros({0, 2});
  EXPECT_EQ(shape_of(pad_axis<npu_utils::bf16>(flat.view(), 1, 1, 1, npu_utils::bf16{}).value()),
            (std::vector<std::size_t>{0, 4}));
  // The array has axes 0 and 1, so axis 2 is refused.
  EXPECT_FALSE(pad_axis<std::uint8_t>(a.view(), 2, 1, 1, 0));
  // A slab whose element count overflows is an error, before or after.
  const std::size_t huge = std::size_t{1} << 62;
  EXPECT_EQ(pad_axis<std::uint8_t>(a.view(), 1, huge, 0, 0).error().message(),
            "ShapeError/Overflow: the shape does not fit in type limits");
  EXPECT_FALSE(pad_axis<std::uint8_t>(a.view(), 1, 0, huge, 0));
}

TEST(ConvOperands, PadHeightWidth) {
  const auto x = iota<std::int8_t>({1, 4, 3, 1});
  // Negative pads crop. Taking one row off the top leaves 4 - 1 = 3 rows, starting at 4 5 6, while
  // the width grows to 3 + 2 + 1 = 6.
  const auto crop = pad_height_width<std::int8_t>(x.view(), -1, 0, 2, 1, 0).value();
  EXPECT_EQ(shape_of(crop), (std::vector<std::size_t>{1, 3, 6, 1}));
  EXPECT_EQ(elements(crop),
            (std::vector<std::int8_t>{0, 0, 4, 5, 6, 0, 0, 0, 7, 8, 9, 0, 0, 0, 10, 11, 12, 0}));
  EXPECT_EQ(pad_height_width<std::int8_t>(x.view(), 0, 0, 0, 0, 9).value(), x);
  EXPECT_EQ(pad_height_width<std::int8_t>(x.view(), -2, -2, 0, 0, 0).error().message(),
            "expected positive padded height but got 0");
  // Both sizes are bad here, 4 - 6 = -2 and 3 - 9 = -6, and the height is the one reported.
  EXPECT_EQ(pad_height_width<std::int8_t>(x.view(), -3, -3, -9, 0, 0).error().message(),
            "expected positive padded height but got -2");
  EXPECT_EQ(pad_height_width<std::int8_t>(x.view(), 0, 0, -2, -1, 0).error().message(),
            "expected positive padded width but got 0");
  // Each size is positive and fits in 64 bits, 4 + 2^62 and 3 + 2^62. Only their product is too
  // large, which needs a check of its own.
  EXPECT_EQ(
      pad_height_width<std::int8_t>(x.view(), std::int64_t{1} << 62, 0, std::int64_t{1} << 62, 0, 0)
          .error()
          .message(),
      "a padded result of 4611686018427387908x4611686018427387907 is too large");
}

// The padded sizes are formed modulo 2^64 (H = 4 here).
TEST(ConvOperands, PaddedSizesWrap) {
  const auto x = iota<std::int8_t>({1, 4, 3, 1});
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // 4 + (2^63 - 1) + 2 is 2^63 + 5, which wraps to -2^63 + 5, the number in the message.
  EXPECT_EQ(pad_height_width<std::int8_t>(x.view(), kMax, 2, 0, 0, 0).error().message(),
            "expected positive padded height but got -9223372036854775803");
  EXPECT_EQ(pad_height_width<std::int8_t>(x.view(), 0, 0, 3, kMax, 0).error().message(),
            "expected positive padded width but got -9223372036854775803");
  // Sizes that wrap back to a positive value: every element lies outside the
  // input and takes the fill.
  const struct {
    // Two maxima add up to 2^64 - 2, which is -2 after wrapping, so the height is 4 - 2 = 2. Two
    // minima add up to 0 and leave 4, and one of each gives -1 and leaves 3.
    std::int64_t top, bottom;
    std::size_t height;
  } cases[] = {{kMax, kMax, 2}, {kMin, kMin, 4}, {kMin, kMax, 3}};
  for (const auto& c : cases) {
    const auto padded = pad_height_width<std::int8_t>(x.view(), c.top, c.bottom, 0, 0, 7).value();
    EXPECT_EQ(shape_of(padded), (std::vector<std::size_t>{1, c.height, 3, 1})) << c.top;
    // The second case has the height of the input and still must not be a copy of it, because
    // cropping 2^63 rows moves past every input row.
    EXPECT_EQ(elements(padded), std::vector<std::int8_t>(c.height * 3, 7)) << c.top;
  }
}

TEST(ConvOperands, DilateAndGather) {
  const auto x = iota<std::uint8_t>({2, 2, 2, 1});
  // A fill list may hold one value for the whole tensor or one for each entry of the first axis.
  // The input has two such entries, so the list of three fits neither form.
  const std::vector<std::uint8_t> one{0}, two{50, 60}, three{1, 2, 3};
  // Each spatial size becomes (size - 1) * factor + 1, here (2 - 1) * 2 + 1 = 3. The gaps of the
  // first entry take 50 and those of the second 60.
  const auto d = dilate_height_width<std::uint8_t>(x.view(), 2, 2, two).value();
  EXPECT_EQ(shape_of(d), (std::vector<std::size_t>{2, 3, 3, 1}));
  EXPECT_EQ(elements(d), (std::vector<std::uint8_t>{1, 50, 2, 50, 50, 50, 3, 50, 4,  //
                                                    5, 60, 6, 60, 60, 60, 7, 60, 8}));
  // With unit factors there are no gaps to fill, and the input comes back even though the list has
  // the wrong length.
  EXPECT_EQ(dilate_height_width<std::uint8_t>(x.view(), 1, 1, three).value(), x);
  EXPECT_EQ(dilate_height_width<std::uint8_t>(x.view(), 2, 1, three).error().message(),
            "per-channel or per-layer quantization");
  const auto tall = dilate_height_width<std::uint8_t>(x.view(), 3, 1, one).value();
  EXPECT_EQ(shape_of(tall), (std::vector<std::size_t>{2, 4, 2, 1}));
  EXPECT_EQ(tall.at({0, 3, 1, 0}), 4);
  // A single row has no gap after it, so its height stays (1 - 1) * 5 + 1 = 1 whatever the factor.
  const auto row = iota<std::uint8_t>({1, 1, 3, 1});
  EXPECT_EQ(shape_of(dilate_height_width<std::uint8_t>(row.view(), 5, 1, one).value()),
            (std::vector<std::size_t>{1, 1, 3, 1}));
  EXPECT_FALSE(dilation_gather<std::uint8_t>(x.view(), 0, 1, one));

  // Extents past 2^64: one that wraps to exactly 0 is reported as the
  // dilated size it gives; others are refused before any allocation.
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  const auto three_rows = iota<std::uint8_t>({2, 3, 2, 1});
  const struct {
    const Array<std::uint8_t>& input;
    std::size_t factor_h, factor_w;
    const char* message;
  } refusals[] = {
      {x, kMax, 1, "expected positive dilated height but got 0"},
      {x, 1, kMax, "expected positive dilated width but got 0"},
      {x, kMax, kMax, "expected positive dilated height but got 0"},
      {x, std::size_t{1} << 32, std::size_t{1} << 32,
       "a dilated result of 4294967297x4294967297 is too large"},
      // 2^63 x 2 + 1 wraps to 1.
      {three_rows, std::size_t{1} << 63, 2,
       "a dilated result of 3x2 rows and columns by factors (9223372036854775808, 2) is too "
       "large"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.message);
    // Both inputs have two entries on the first axis, so this fill list is acceptable and only the
    // factors can cause the refusal.
    const auto d = dilate_height_width<std::uint8_t>(r.input.view(), r.factor_h, r.factor_w, two);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message(), r.message);
  }
  // The fill list is checked before the extents.
  EXPECT_EQ(dilate_height_width<std::uint8_t>(x.view(), kMax, 1, three).error().message(),
            "per-channel or per-layer quantization");

  // Image to column: unit kernel and steps reproduce the input.
  const auto img = iota<std::int8_t>({1, 2, 3, 4});
  const auto same =
      image_to_column_gather<std::int8_t>(img.view(), {1, 1, 1, 1, 1, 1, 3, 4}).value();
  EXPECT_EQ(shape_of(same), (std::vector<std::size_t>{1, 2, 1, 1, 3, 4}));
  EXPECT_EQ(elements(same), elements(img));
  // The gather reads the image as [N, C, H, W] and returns [N, C, kernel row, kernel column,
  // output row, output column]. At the index checked below, the source row is 1 + 1 = 2 and the
  // source column 1 + 2 = 3.
  const auto cols =
      image_to_column_gather<std::int8_t>(img.view(), {2, 2, 1, 2, 1, 1, 2, 2}).value();
  EXPECT_EQ(cols.at({0, 0, 1, 1, 1, 1}), img.at({0, 0, 2, 3}));
  // A third output row would need source row 1 + 2 = 3, but the image ends at row 2.
  EXPECT_FALSE(image_to_column_gather<std::int8_t>(img.view(), {2, 2, 1, 2, 1, 1, 3, 2}));
}

TEST(ConvOperands, FlipHeightWidth) {
  const auto x = iota<std::int8_t>({1, 2, 3, 1});
  // Both axes are reversed together, a half turn of each plane, so the last element comes first.
  const auto r = flip_height_width<std::int8_t>(x.view());
  EXPECT_EQ(r.at({0, 0, 0, 0}), x.at({0, 1, 2, 0}));
  EXPECT_EQ(r.at({0, 1, 2, 0}), x.at({0, 0, 0, 0}));
  EXPECT_EQ(elements(r), (std::vector<std::int8_t>{6, 5, 4, 3, 2, 1}));
}

TEST(OperandMaps, WidenAndSubtractZeroPoints) {
  const auto u = Array<std::uint8_t>::from_vec({2, 2}, {0, 255, 128, 7}).value();
  EXPECT_EQ(elements(widen_to_i32<std::uint8_t>(u.view())),
            (std::vector<std::int32_t>{0, 255, 128, 7}));
  const auto i = Array<std::int8_t>::from_vec({3}, {-128, 127, -1}).value();
  // -128 - 3 = -131 does not fit in i8, so the subtraction has to happen after widening.
  EXPECT_EQ(elements(subtract_zero_point<std::int8_t>(i.view(), 3)),
            (std::vector<std::int32_t>{-131, 124, -4}));
  // Wrap-around is part of the result.
  EXPECT_EQ(elements(subtract_zero_point<std::int8_t>(i.view(),
                                                      std::numeric_limits<std::int32_t>::min())),
            (std::vector<std::int32_t>{2147483520, -2147483521, 2147483647}));
  // A strided view maps in logical order.
  EXPECT_EQ(elements(subtract_zero_point<std::uint8_t>(u.view().reversed_axes(), 1)),
            (std::vector<std::int32_t>{-1, 127, 254, 6}));
  const auto w = Array<std::int32_t>::from_vec({2}, {10, -10}).value();
  const std::vector<std::int32_t> zeros{1, 2};
  EXPECT_EQ(elements(subtract_channel_zero_point(w.view(), zeros, 1).value()),
            (std::vector<std::int32_t>{8, -12}));
  EXPECT_FALSE(subtract_channel_zero_point(w.view(), zeros, 2));
  // An empty slice reads no zero point, so even channel 9 of a two-entry list is accepted.
  EXPECT_TRUE(subtract_channel_zero_point(Array<std::int32_t>::zeros({0}).view(), zeros, 9));
}

TEST(OperandMaps, ChannelZeroPointWrapsAndReadsOnlyItsEntry) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  struct Row {
    std::vector<std::int32_t> slice;
    std::vector<std::int32_t> zero_points;
    std::size_t channel;
    std::vector<std::int32_t> want;
  };
  // The second row wraps below the minimum and the third above the maximum. The unused entry of
  // each list differs from the selected one, so reading the wrong channel changes the result.
  const Row rows[] = {
      {{0, 10, -128, 255}, {3, -5}, 1, {5, 15, -123, 260}},
      {{kMin, kMax}, {1, -1}, 0, {kMax, kMax - 1}},
      {{kMin, kMax}, {1, -1}, 1, {kMin + 1, kMin}},
      {{7, -7, 0, 1}, {0}, 0, {7, -7, 0, 1}},
  };
  for (const Row& r : rows) {
    // Each slice is folded into two rows, so a new entry needs an even number of values.
    const auto slice = Array<std::int32_t>::from_vec({2, r.slice.size() / 2}, r.slice).value();
    EXPECT_EQ(elements(subtract_channel_zero_point(slice.view(), r.zero_points, r.channel).value()),
              r.want)
        << "channel " << r.channel;
  }
  // One channel of a [kh, kw, channels] filter is a strided slice; its
  // result is that slice's values in row-major order.
  const auto filter = Array<std::int32_t>::from_vec({2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8}).value();
  const std::vector<std::int32_t> per_channel{0, 10};
  EXPECT_EQ(
      elements(subtract_channel_zero_point(filter.view().index_axis(2, 1), per_channel, 1).value()),
      (std::vector<std::int32_t>{-8, -6, -4, -2}));
  // A channel at the end of the list is refused for a non-empty slice.
  const auto one = Array<std::int32_t>::from_vec({1}, {5}).value();
  const std::vector<std::int32_t> two{1, 2};
  EXPECT_FALSE(subtract_channel_zero_point(one.view(), two, 2));
}

TEST(PairDump, Text) {
  // Values are printed in upper-case hexadecimal, which makes 10 and 11 appear as A and B.
  const std::vector<std::int32_t> x{1, 2}, y{10, 11};
  EXPECT_EQ(pair_dump_text(x, y), "\n0:\t(1,A), (2,B), ");
  EXPECT_EQ(pair_dump_text({}, {}), "");
  // A negative value prints as its 32-bit two's complement pattern, so -2 becomes FFFFFFFE.
  const std::vector<std::int32_t> a{255}, b{-2};
  EXPECT_EQ(pair_dump_text(a, b), "\n0:\t(FF,FFFFFFFE), ");
  const std::vector<std::int32_t> many(33, 0);
  const auto text = pair_dump_text(many, many);
  // The 33rd pair starts a line of its own, labelled with its index 32. That line is 12 characters
  // long and must end the text.
  EXPECT_EQ(text.rfind("\n32:\t(0,0), "), text.size() - 12);
}

}  // namespace
}  // namespace npu_alu
