/*
 * Checks the arithmetic of convolution output sizes and the labelled shapes built on it: their
 * constructors, printed axis order, group merging, window output and conversion to tagged sizes.
 * Shapes are mostly compared as printed text, so a wrong axis order shows up as well as a wrong
 * size. Failures are compared by message, which also fixes which of several possible errors is
 * reported first.
 */
#include "npu-ir-common/src/shape/labeled_shape.h"

#include <gtest/gtest.h>

#include "npu-ir-common/src/shape/conv_output_size.h"
#include "npu-ir-common/src/shape/static_tables.h"
#include "npu-ir-common/tests/axis_names.h"
#include "npu-ir-common/tests/stop_text.h"

namespace npu_ir_common {
namespace {

using npu_utils::debug;
using testing::stop_text;
using namespace testing::axis_names;

// Folds success and failure into one string, so a single table column can hold either a printed
// shape or an error.
std::string show_labeled(const npu_utils::Result<LabeledShape>& r) {
  return r ? fmt::format("{}", *r) : "error: " + r.error().to_string();
}

// The dilated kernel spans dilation * (kernel - 1) + 1 positions. The output is (input - span) /
// stride + 1, and the remainder is what that division leaves. For input 6, kernel 3 and stride 2,
// 3 / 2 gives output 2 and remainder 1.
TEST(ConvOutputSize, Table) {
  struct Case {
    std::uint64_t input, kernel, stride, dilation;
    std::uint64_t output, remainder;
  };
  const Case ok[] = {{5, 3, 1, 1, 3, 0},
                     {5, 3, 2, 1, 2, 0},
                     {6, 3, 2, 1, 2, 1},
                     {7, 2, 1, 3, 4, 0},
                     {3, 1, 5, 1, 1, 2}};
  for (const Case& c : ok) {
    EXPECT_EQ(conv_output_size(c.input, c.kernel, c.stride, c.dilation),
              (ConvOutputSize{c.output, c.remainder}));
  }
  struct Bad {
    std::uint64_t input, kernel, stride, dilation;
    const char* text;
  };
  // Rows with two bad values fix the order of the checks: a zero kernel is reported first, then an
  // input smaller than the span, and a zero stride last.
  const Bad bad[] = {
      {3, 2, 1, 3, "input(3) >= kernel(4)"},
      {3, 0, 1, 1, "kernel(0) > 0"},
      {3, 1, 0, 1, "attempt to divide by zero"},
      {0, 0, 0, 1, "kernel(0) > 0"},
      {2, 3, 0, 1, "input(2) >= kernel(3)"},
      {2, 3, 1, ~std::uint64_t{0}, "attempt to multiply with overflow"},
  };
  for (const Bad& c : bad) {
    // The try form returns the error, while the plain form stops with the same text.
    auto r = try_conv_output_size(c.input, c.kernel, c.stride, c.dilation);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().to_string(), c.text);
    EXPECT_EQ(stop_text([&] { conv_output_size(c.input, c.kernel, c.stride, c.dilation); }),
              c.text);
  }
  // A kernel of 1 has no gaps to widen, so even dilation 0 gives 1. For kernel 3 and dilation 2
  // the span is 2 * 2 + 1 = 5.
  EXPECT_EQ(dilated_kernel_size(1, 0), 1u);
  EXPECT_EQ(dilated_kernel_size(3, 2), 5u);
}

TEST(LabeledShape, FormsAndFlags) {
  LabeledShape s = LabeledShape::from_nhwc_array({1, 224, 224, 3});
  EXPECT_EQ(fmt::format("{}", s), "[NxHxWxC] 1x224x224x3");
  EXPECT_EQ(debug(LabeledShape::new_1d(9)),
            "LabeledShape { axis_size_map: AxisSizeMap { inner: {Width: 9} }, "
            "filter_hw_broadcasted: false, filter_diag_broadcasted: false }");
  EXPECT_EQ(LabeledShape::new_1d(9), LabeledShape::from_single_size(9));
  LabeledShape flagged = s;
  // The broadcast flags take part in equality, although the printed form above does not show them.
  flagged.filter_hw_broadcasted = true;
  EXPECT_NE(flagged, s);
}

TEST(LabeledShape, Constructors) {
  struct Case {
    LabeledShape shape;
    const char* printed;
  };
  // The axis order follows the constructor's name or the order of the pairs, and the numbers are
  // read in that same order. from_dims fills from the right: one size is W, two are HxW, three are
  // CxHxW and four are NxCxHxW.
  const Case cases[] = {
      {LabeledShape::new_1d(9), "[W] 9"},
      {LabeledShape::new_2d({5, 6}), "[HxW] 5x6"},
      {*LabeledShape::from_dims(std::vector<std::uint64_t>{}), "[] "},
      {*LabeledShape::from_dims(std::vector<std::uint64_t>{7}), "[W] 7"},
      {*LabeledShape::from_dims(std::vector<std::uint64_t>{5, 6}), "[HxW] 5x6"},
      {*LabeledShape::from_dims(std::vector<std::uint64_t>{2, 5, 6}), "[CxHxW] 2x5x6"},
      {*LabeledShape::from_dims(std::vector<std::uint64_t>{1, 3, 224, 224}),
       "[NxCxHxW] 1x3x224x224"},
      {LabeledShape::from_pairs(std::vector<AxisSizeMap::Entry>{{C, 3}, {N, 2}}), "[CxN] 3x2"},
      {LabeledShape::from_nhwc_array({1, 224, 224, 3}), "[NxHxWxC] 1x224x224x3"},
      {LabeledShape::new_4d({1, 224, 224, 3}), "[NxHxWxC] 1x224x224x3"},
      {LabeledShape::from_chwn_array({1, 224, 224, 3}), "[CxHxWxN] 1x224x224x3"},
      {LabeledShape::new_4d_alt({1, 224, 224, 3}), "[CxHxWxN] 1x224x224x3"},
      {LabeledShape::from_nchw_array({1, 2, 3, 4}), "[NxCxHxW] 1x2x3x4"},
      {LabeledShape::from_nhcw_array({1, 2, 3, 4}), "[NxHxCxW] 1x2x3x4"},
      {LabeledShape::new_nhcw({1, 2, 3, 4}), "[NxHxCxW] 1x2x3x4"},
      {LabeledShape::from_nhgcw_array({1, 2, 3, 4, 5}), "[NxHxGxCxW] 1x2x3x4x5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fmt::format("{}", c.shape), c.printed);
    EXPECT_FALSE(c.shape.filter_hw_broadcasted || c.shape.filter_diag_broadcasted);
  }
  std::vector<std::uint64_t> five{1, 2, 3, 4, 5};
  EXPECT_EQ(show_labeled(LabeledShape::from_dims(five)),
            "error: the length of `dims` should be at most 4.");
  std::vector<std::uint64_t> three{1, 2, 3};
  std::vector<std::uint64_t> four{1, 2, 3, 4};
  // These two take a list of any length but need exactly four sizes, unlike from_dims, which takes
  // up to four.
  EXPECT_EQ(show_labeled(LabeledShape::from_nhwc_sizes(three)), "error: sizes should be 4.");
  EXPECT_EQ(show_labeled(LabeledShape::from_sizes(five)), "error: sizes should be 4.");
  EXPECT_EQ(*LabeledShape::from_nhwc_sizes(four), LabeledShape::from_nhwc_array({1, 2, 3, 4}));
  EXPECT_EQ(LabeledShape::from_nhwc_array({1, 2, 3, 4}).axes(), NHWC_AXES());
}

// Groups are multiplied into the channel axis, which keeps its place: G=2 and C=8 give C=16. The
// merge works where G stands directly before C. With other axes between them it is refused, and
// without G the shape is returned as it was.
TEST(LabeledShape, ImplicitGroups) {
  struct Case {
    LabeledShape in;
    const char* out;
  };
  auto P = [](std::vector<AxisSizeMap::Entry> e) { return LabeledShape::from_pairs(e); };
  const Case cases[] = {
      {LabeledShape::from_nhgcw_array({1, 4, 2, 8, 4}), "[NxHxCxW] 1x4x16x4"},
      {P({{N, 1}, {H, 4}, {W, 5}, {G, 3}, {C, 2}}), "[NxHxWxC] 1x4x5x6"},
      {P({{N, 1}, {G, 2}, {C, 3}, {H, 4}, {W, 5}}), "[NxCxHxW] 1x6x4x5"},
      {LabeledShape::from_nhwc_array({1, 2, 3, 4}), "[NxHxWxC] 1x2x3x4"},
      {P({{N, 1}, {H, 2}, {W, 3}}), "error: axis C does not exist."},
      {P({{G, 2}, {N, 1}, {H, 2}, {W, 3}, {C, 4}}),
       "error: LabeledShape { axis_size_map: AxisSizeMap { inner: {Group: 2, Batch: 1, Height: 2, "
       "Width: 3, Channel: 4} }, filter_hw_broadcasted: false, filter_diag_broadcasted: false } is "
       "not supported into_implicit_groups_shape"},
  };
  for (const Case& c : cases) EXPECT_EQ(show_labeled(c.in.into_implicit_groups_shape()), c.out);

  // Merging builds a shape with different axes, so the flags have to be carried over to it.
  LabeledShape flagged = LabeledShape::from_nhgcw_array({1, 4, 2, 8, 4});
  flagged.filter_diag_broadcasted = true;
  LabeledShape out = *flagged.into_implicit_groups_shape();
  EXPECT_TRUE(out.filter_diag_broadcasted);
  EXPECT_FALSE(out.filter_hw_broadcasted);
  LabeledShape plain = LabeledShape::from_nhwc_array({1, 2, 3, 4});
  EXPECT_EQ(*plain.into_implicit_groups_shape(), plain);
}

// Height and width go through the convolution formula after padding is added, and the channel
// count is replaced by the requested 8. Padding 1 on both sides gives 5 + 2 - 3 + 1 = 5. With
// dilation 2 the kernel spans 5, so a height of 5 + 1 gives 2 while the unpadded width gives 1.
TEST(LabeledShape, WindowOutputShape) {
  LabeledShape in = LabeledShape::from_nhwc_array({1, 5, 5, 3});
  const HeightWidth k3{3, 3}, one = HeightWidth::one(), two{2, 2};
  struct Case {
    LabeledShape in;
    HeightWidth kernel, stride;
    Padding padding;
    HeightWidth dilation;
    const char* out;
  };
  const Case cases[] = {
      {in, k3, one, Padding::uniform(0), one, "[NxHxWxC] 1x3x3x8"},
      {in, k3, one, Padding::uniform(1), one, "[NxHxWxC] 1x5x5x8"},
      {in, k3, two, Padding::uniform(0), one, "[NxHxWxC] 1x2x2x8"},
      {in, k3, one, Padding{1, 0, 0, 0}, two, "[NxHxWxC] 1x2x1x8"},
      {LabeledShape::from_nhgcw_array({1, 5, 2, 4, 5}), k3, one, Padding::uniform(0), one,
       "[NxHxCxW] 1x3x8x3"},
      {LabeledShape::from_pairs(std::vector<AxisSizeMap::Entry>{{N, 1}, {W, 5}, {C, 3}}), k3, one,
       Padding::uniform(0), one, "error: axis H does not exist."},
      {LabeledShape::from_pairs(std::vector<AxisSizeMap::Entry>{{N, 1}, {H, 5}, {C, 3}}), k3, one,
       Padding::uniform(0), one, "error: axis W does not exist."},
      {LabeledShape::new_2d({5, 5}), k3, one, Padding::uniform(0), one,
       "error: axis C does not exist."},
      {in, HeightWidth{6, 3}, one, Padding::uniform(0), one, "error: input(5) >= kernel(6)"},
      {in, HeightWidth{3, 0}, one, Padding::uniform(0), one, "error: kernel(0) > 0"},
      {in, k3, HeightWidth{1, 0}, Padding::uniform(0), one, "error: attempt to divide by zero"},
      {in, k3, one, Padding{~std::uint64_t{0}, 0, 0, 0}, one,
       "error: attempt to add with overflow"},
  };
  for (const Case& c : cases) {
    // The grouped input comes out with a single channel axis of 8, so its groups do not survive
    // into the output shape.
    EXPECT_EQ(show_labeled(c.in.window_output_shape(c.kernel, 8, c.stride, c.padding, c.dilation)),
              c.out);
  }
  LabeledShape flagged = in;
  flagged.filter_hw_broadcasted = true;
  EXPECT_TRUE(
      flagged.window_output_shape(k3, 8, one, Padding::uniform(0), one)->filter_hw_broadcasted);
}

TEST(LabeledShape, OriginalShape) {
  // Entries follow the axis order of the map, and each tag is the axis letter.
  OriginalShape o =
      original_shape_of(LabeledShape::from_pairs(std::vector<AxisSizeMap::Entry>{{N, 2}, {C, 3}}));
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(fmt::format("{}={}", o[0].tag, o[0].size), "N=2");
  EXPECT_EQ(o[1], (AxisTagSize{AxisTag::label("C"), 3}));
  // The label is not an owned string, so converting a shape makes no copy of the axis name.
  EXPECT_FALSE(o[1].tag.get_label()->is_owned());

  std::vector<std::uint64_t> sizes{4, 5};
  OriginalShape u = original_shape_of_unlabeled(sizes);
  // Without axis names, the position serves as the label and the stride is 1, so the first size is
  // tagged 0_1.
  EXPECT_EQ(fmt::format("{}, {}", u[0], u[1]), "0_1=4, 1_1=5");
  // Eleven sizes reach position 10, which shows that the label is the full decimal number and not
  // a single digit.
  std::vector<std::uint64_t> eleven(11, 1);
  EXPECT_EQ(original_shape_of_unlabeled(eleven)[10].tag.label_text(), "10");
}

}  // namespace
}  // namespace npu_ir_common
