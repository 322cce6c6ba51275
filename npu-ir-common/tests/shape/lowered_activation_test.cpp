/*
 * Checks the sizes, text forms, validation and conversions of LoweredActivationShape on a chip of
 * 8 slices with a mac width of 32. The fixture installs that configuration before a test body
 * runs. The factories read it to check the partition product and to set the alignment of the last
 * axis, so a test that wants another chip must install it before it builds a shape. Bad input to a
 * factory or to lowering_plan comes back as an error result, while a misused getter stops, and
 * stop_text turns that stop into text to compare. Records with unusual fields are put together
 * with from_fields, which returns a plain shape instead of a result.
 */
#include "npu-ir-common/src/shape/lowered_activation.h"

#include <gtest/gtest.h>

#include "npu-ir-common/src/shape/buffer_shape.h"
#include "npu-ir-common/tests/axis_names.h"
#include "npu-ir-common/tests/shape/lowered_chip.h"
#include "npu-ir-common/tests/stop_text.h"

namespace npu_ir_common {
namespace {

using npu_utils::debug;
using testing::stop_text;
using namespace testing::axis_names;

class LoweredActivation : public testing::LoweredChip {};

// Folds success and failure into one string, so a single comparison covers both. chain_string
// keeps the context line and its cause, where to_string would give the context alone.
std::string show_lowered(const npu_utils::Result<LoweredActivationShape>& r) {
  return r ? fmt::format("{}", *r) : "error: " + r.error().chain_string();
}

TEST_F(LoweredActivation, ConstructionAndForms) {
  // The partition sizes must multiply to num_slices: 1 x 4 x 2 = 8.
  auto s = LoweredActivationShape::new_n_ho_co_h_w_c(1, 4, 2, 8, 16, 32);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(fmt::format("{}", *s), "A_[NxHoxCoxHxWxC] 1x4x2x8x16x32(32)");
  EXPECT_EQ(debug(*s),
            "LoweredActivationShape { axis_size_map: AxisSizeMap { inner: {Batch: 1, "
            "HeightOuter: 4, ChannelOuter: 2, Height: 8, Width: 16, Channel: 32} }, "
            "partition_ndim: 3, last_dim_alignment: 32 }");
  EXPECT_EQ(s->partition_ndim(), 3u);
  EXPECT_TRUE(s->is_n_ho_co_h_w_c());
  EXPECT_FALSE(s->is_n_ho_co_h_c_w());
  // The last axis is now W with size 16, yet the number in parentheses stays 32, because it is the
  // alignment taken from the chip and not the size of an axis.
  auto t = LoweredActivationShape::new_n_ho_co_h_c_w(1, 4, 2, 8, 32, 16);
  EXPECT_EQ(show_lowered(t), "A_[NxHoxCoxHxCxW] 1x4x2x8x32x16(32)");
  EXPECT_TRUE(t->is_n_ho_co_h_c_w());
}

TEST_F(LoweredActivation, ConstructionErrors) {
  // The validation error is the cause; the printed shape is the context.
  EXPECT_EQ(show_lowered(LoweredActivationShape::new_n_ho_co_h_w_c(1, 3, 2, 8, 16, 32)),
            "error: A_[NxHoxCoxHxWxC] 1x3x2x8x16x32(32)\n"
            "The expected outer_partitions axis should be a power of 2, but 3, "
            "A_[NxHoxCoxHxWxC] 1x3x2x8x16x32(32)");
  // Each partition size is a power of two here, so only the product check can fail: 2 x 4 x 2 = 16
  // against 8 slices. The 1 at the end of the printed product stands in for the absent Go axis.
  auto r = LoweredActivationShape::new_n_ho_co_h_w_c(2, 4, 2, 8, 16, 32);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "A_[NxHoxCoxHxWxC] 2x4x2x8x16x32(32)");
  EXPECT_EQ(r.error().message(),
            "partitions size(2x4x2x1) of lowered activation(A_[NxHoxCoxHxWxC] 2x4x2x8x16x32(32)) "
            "should be same as 8");
  struct Case {
    AxisSizeMap map;
    std::uint64_t partition_ndim;
    const char* message;
  };
  // These go through create with a map of their own, since the named factories always supply N, Ho
  // and Co. The first row also fixes the order of the checks: N = 3 is no power of two, but the
  // partition count is reported first. In the last row the product is 1 x 2 x 2 x 3 = 12, and the
  // message puts Go last although the map holds it before Co.
  const Case cases[] = {
      {AxisSizeMap::from_pairs({{N, 3}}), 2,
       "lowered activation shape should have three or more partitions"},
      {AxisSizeMap::from_pairs({{Ho, 4}, {Co, 2}, {H, 1}}), 3, "N axis is not found"},
      {AxisSizeMap::from_pairs({{N, 1}, {Co, 2}, {H, 1}}), 3, "Ho axis is not found"},
      {AxisSizeMap::from_pairs({{N, 1}, {Ho, 8}, {H, 1}}), 3, "Co axis is not found"},
      {AxisSizeMap::from_pairs({{N, 0}, {Ho, 4}, {Co, 2}, {C, 1}}), 3,
       "The expected batch axis should be a power of 2, but 0, A_[NxHoxCoxC] 0x4x2x1(32)"},
      {AxisSizeMap::from_pairs({{N, 1}, {Ho, 4}, {Co, 6}, {C, 1}}), 3,
       "The expected inner_partitions axis should be a power of 2, but 6, A_[NxHoxCoxC] "
       "1x4x6x1(32)"},
      {AxisSizeMap::from_pairs({{N, 1}, {Ho, 2}, {Go, 3}, {Co, 2}, {C, 1}}), 4,
       "partitions size(1x2x2x3) of lowered activation(A_[NxHoxGoxCoxC] 1x2x3x2x1(32)) should be "
       "same as 8"},
  };
  for (const Case& c : cases) {
    auto e = LoweredActivationShape::create(c.map, c.partition_ndim);
    ASSERT_FALSE(e.has_value()) << c.message;
    EXPECT_EQ(e.error().message(), c.message);
  }
  // Go need not be a power of two.
  EXPECT_TRUE(LoweredActivationShape::create(
                  AxisSizeMap::from_pairs({{N, 1}, {Ho, 1}, {Go, 8}, {Co, 1}, {C, 1}}), 4)
                  .has_value());
}

TEST_F(LoweredActivation, ReadsTheChipAtConstruction) {
  npu_config::Config c = testing::lowered_test_chip();
  // Both fields change, so both uses show: the partitions 1 x 2 x 2 now match 4 slices, and the
  // alignment becomes 16. An aligned channel of 32 alone would prove little, since 20 rounds up to
  // 32 under either width.
  c.mac_width = 16;
  c.num_slices = 4;
  use(c);
  auto s = LoweredActivationShape::new_n_ho_co_h_w_c(1, 2, 2, 8, 16, 20);
  ASSERT_TRUE(s.has_value()) << show_lowered(s);
  EXPECT_EQ(s->last_dim_alignment(), 16u);
  EXPECT_EQ(s->aligned_channel(), 32u);
}

TEST_F(LoweredActivation, Sizes) {
  // A channel of 20 keeps raw and aligned sizes apart: 20 rounds up to 32, which leaves 12 of
  // padding. channel() and height() undo the partitioning with raw sizes, 20 x 2 = 40 and 8 x 4 =
  // 32. in_slice_sizes() reports the aligned 32 for C, and group_outer() falls back to 1 when
  // there is no Go axis.
  LoweredActivationShape s = *LoweredActivationShape::new_n_ho_co_h_w_c(1, 4, 2, 8, 16, 20);
  EXPECT_EQ(s.aligned_axis_size(C), 32u);
  EXPECT_EQ(s.aligned_axis_size(H), 8u);
  EXPECT_EQ(s.aligned_axis_size(G), std::nullopt);
  EXPECT_EQ(s.axis_size(C), 20u);
  EXPECT_EQ(s.last_axis_padding(), 12u);
  EXPECT_EQ(s.last_axis_size(), 20u);
  EXPECT_EQ(s.aligned_channel(), 32u);
  EXPECT_EQ(s.aligned_width(), 16u);
  EXPECT_EQ(s.padded_last_axis_size(), 32u);
  EXPECT_EQ(s.slice_batch(), 1u);
  EXPECT_EQ(s.slice_height(), 8u);
  EXPECT_EQ(s.slice_width(), 16u);
  EXPECT_EQ(s.slice_channel(), 20u);
  EXPECT_EQ(s.channel(), 40u);
  EXPECT_EQ(s.height(), 32u);
  EXPECT_EQ(s.group_outer(), 1u);
  EXPECT_EQ(s.second_axis_size(), 4u);
  EXPECT_EQ(s.last_partition_size(), 2u);
  EXPECT_EQ(s.in_slice_sizes(), (std::vector<std::uint64_t>{8, 16, 32}));
  EXPECT_EQ(s.in_slice_axes(), (AxisSet{H, W, C}));
  EXPECT_EQ(s.first_in_slice_axis(), H);
  EXPECT_EQ(s.last_axis(), C);
  EXPECT_TRUE(s.is_last_axis(C));
  EXPECT_FALSE(s.has_group_outer());

  // A small last axis does not pad to the full alignment of 32: 3 channels pad to 8, which equals
  // the fixture's sram_access_width.
  LoweredActivationShape small = *LoweredActivationShape::new_n_ho_co_h_w_c(1, 4, 2, 8, 16, 3);
  EXPECT_EQ(small.padded_last_axis_size(), 8u);

  // A default-built shape has neither axes nor alignment. Its getters stop, while check_record
  // returns an error and names the missing axes ahead of the zero alignment.
  LoweredActivationShape empty;
  EXPECT_EQ(stop_text([&] { (void)empty.last_axis(); }),
            "assertion failed: !self.axis_size_map.is_empty()");
  EXPECT_EQ(stop_text([&] { (void)empty.second_axis_size(); }),
            "index out of bounds: the len is 0 but the index is 1");
  // Alignment 0 would be a divisor of zero, so the padding getter asserts first. The map also
  // lacks H and W, which lets the same record cover the getters for missing axes.
  LoweredActivationShape no_align = LoweredActivationShape::from_fields(
      AxisSizeMap::from_pairs({{N, 1}, {Ho, 4}, {Co, 2}, {C, 5}}), 3, 0);
  EXPECT_EQ(stop_text([&] { (void)no_align.last_axis_padding(); }),
            "assertion failed: `(left != right)`\n  left: `0`,\n right: `0`");
  EXPECT_EQ(no_align.check_record().error().to_string(),
            "lowered activation shape(A_[NxHoxCoxC] 1x4x2x5(0)) has a zero last_dim_alignment");
  EXPECT_EQ(empty.check_record().error().to_string(),
            "lowered activation shape(A_[] (0)) has no axes");
  EXPECT_EQ(stop_text([&] { (void)no_align.aligned_width(); }), "axis W does not exist.");
  // Rounding up adds to the size before it divides, so the largest 64-bit value overflows. The
  // stop keeps a wrapped, small channel count from being returned.
  LoweredActivationShape huge = LoweredActivationShape::from_fields(
      AxisSizeMap::from_pairs({{N, 1}, {Ho, 4}, {Co, 2}, {C, ~std::uint64_t{0}}}), 3, 32);
  EXPECT_EQ(stop_text([&] { (void)huge.aligned_channel(); }), "attempt to add with overflow");
  EXPECT_EQ(stop_text([&] { (void)no_align.slice_height(); }), "axis H does not exist.");
  // With partition_ndim equal to the number of axes, no axis is left inside the slice. The list
  // getters return empty lists, but asking for the first such axis indexes one past the end and
  // stops.
  LoweredActivationShape all_partitions = LoweredActivationShape::from_fields(
      AxisSizeMap::from_pairs({{N, 1}, {Ho, 4}, {Co, 2}}), 3, 32);
  EXPECT_TRUE(all_partitions.in_slice_axes().empty());
  EXPECT_TRUE(all_partitions.in_slice_sizes().empty());
  EXPECT_EQ(stop_text([&] { (void)all_partitions.first_in_slice_axis(); }),
            "index out of bounds: the len is 3 but the index is 3");
}

TEST_F(LoweredActivation, RemoveGroupOuter) {
  LoweredActivationShape g = *LoweredActivationShape::create(
      AxisSizeMap::from_pairs({{N, 1}, {Ho, 1}, {Go, 2}, {Co, 4}, {H, 3}, {W, 5}, {C, 7}}), 4);
  EXPECT_TRUE(g.has_group_outer());
  EXPECT_EQ(g.group_outer(), 2u);
  // The group partitions are folded into Co, 2 x 4 = 8, so the partition product stays 8.
  // partition_ndim must drop from 4 to 3 along with the axis, or H would be counted as a
  // partition.
  g.remove_group_outer();
  EXPECT_EQ(fmt::format("{}", g), "A_[NxHoxCoxHxWxC] 1x1x8x3x5x7(32)");
  EXPECT_EQ(g.partition_ndim(), 3u);
  // Without a Go axis the call changes nothing, so repeating it does no harm.
  LoweredActivationShape same = g;
  g.remove_group_outer();
  EXPECT_EQ(g, same);

  // Go has no Co to fold into. The lookup of Co has to come before any change, so that the stop
  // leaves the shape as it was.
  LoweredActivationShape broken = LoweredActivationShape::from_fields(
      AxisSizeMap::from_pairs({{N, 1}, {Go, 2}, {C, 7}}), 2, 32);
  LoweredActivationShape before = broken;
  EXPECT_EQ(stop_text([&] { broken.remove_group_outer(); }), "axis Co does not exist.");
  EXPECT_EQ(broken, before);
}

TEST_F(LoweredActivation, ToGroupedLabeledShape) {
  LoweredActivationShape s = *LoweredActivationShape::new_n_ho_co_h_w_c(1, 4, 2, 8, 16, 32);
  // Outer and in-slice parts are multiplied back together: H = 4 x 8 = 32 and C = 2 x 32 = 64.
  LabeledShape l = s.to_grouped_labeled_shape();
  EXPECT_EQ(fmt::format("{}", l), "[NxHxWxC] 1x32x16x64");
  EXPECT_FALSE(l.filter_hw_broadcasted || l.filter_diag_broadcasted);
  LoweredActivationShape g = *LoweredActivationShape::create(
      AxisSizeMap::from_pairs({{N, 1}, {Ho, 1}, {Go, 2}, {Co, 4}, {H, 3}, {W, 5}, {C, 7}}), 4);
  // Go becomes a G axis of its own, placed before C, instead of being merged into the channel. C
  // is 4 x 7 = 28, from the raw 7 and not from the aligned 32.
  EXPECT_EQ(fmt::format("{}", g.to_grouped_labeled_shape()), "[NxHxWxGxC] 1x3x5x2x28");
}

TEST_F(LoweredActivation, ToBufferShape) {
  LoweredActivationShape s = *LoweredActivationShape::new_n_ho_co_h_w_c(1, 4, 2, 8, 16, 32);
  // Each entry prints as axis_stride=size. A partition's stride is the in-slice size of its axis:
  // one step of Ho skips 8 rows, and one step of Co skips 32 channels. The last axis goes to the
  // tail, apart from the other in-slice axes.
  BufferShape b = s.to_buffer_shape();
  auto list = [](const std::vector<AxisTagSize>& v) { return npu_utils::display_list(v); };
  EXPECT_EQ(list(b.partitioning_shape()), "[N_1=1, H_8=4, C_32=2]");
  EXPECT_EQ(list(b.in_slice_shape()), "[H_1=8, W_1=16]");
  EXPECT_EQ(list(b.tail_shape()), "[C_1=32]");
  EXPECT_EQ(b.tail_shape_alignment(), 32u);

  // With no in-slice H, the stride of Ho falls back to 1. The stride of C is the raw 20, so the
  // alignment of 32 does not enter the strides.
  LoweredActivationShape flat = LoweredActivationShape::from_fields(
      AxisSizeMap::from_pairs({{N, 1}, {Ho, 4}, {Co, 2}, {C, 20}}), 3, 32);
  BufferShape f = flat.to_buffer_shape();
  EXPECT_EQ(list(f.partitioning_shape()), "[N_1=1, H_1=4, C_20=2]");
  EXPECT_TRUE(f.in_slice_shape().empty());
  EXPECT_EQ(list(f.tail_shape()), "[C_1=20]");
}

TEST_F(LoweredActivation, LoweringPlan) {
  LoweredActivationShape s = *LoweredActivationShape::new_n_ho_co_h_w_c(1, 4, 2, 8, 16, 32);
  // C = 60 already divides by Co = 2, and H = 30 is padded by 2 to divide by Ho = 4. The splits
  // then give H = 32 / 4 = 8 and C = 60 / 2 = 30. Splitting H first moves C from index 3 to 4, and
  // the layout N, Ho, H, W, Co, C is permuted into the target order.
  auto plan = s.lowering_plan(AxisSizeMap::from_pairs({{N, 1}, {H, 30}, {W, 16}, {C, 60}}));
  ASSERT_TRUE(plan.has_value()) << plan.error().to_string();
  EXPECT_EQ(fmt::format("{}", *plan),
            "Pad A3 0 \nPad A1 2 \nSplit A1 8 \nSplit A4 30 \nPermute [0, 1, 4, 2, 3, 5] \n");

  // N, Co, Ho order: Co is the second axis, Ho the last partition axis.
  LoweredActivationShape t = *LoweredActivationShape::create(
      AxisSizeMap::from_pairs({{N, 1}, {Co, 4}, {Ho, 2}, {C, 8}, {H, 4}, {W, 6}}), 3);
  // C grows from 30 to 32 and splits into 4 parts of 8, and H grows from 7 to 8 and splits into 2
  // parts of 4. The layout before the permutation is again N, Ho, H, W, Co, C, so only the
  // permutation reflects the unusual target order.
  auto p2 = t.lowering_plan(AxisSizeMap::from_pairs({{N, 1}, {H, 7}, {W, 6}, {C, 30}}));
  ASSERT_TRUE(p2.has_value()) << p2.error().to_string();
  EXPECT_EQ(fmt::format("{}", *p2),
            "Pad A3 2 \nPad A1 1 \nSplit A1 4 \nSplit A4 8 \nPermute [0, 4, 1, 5, 2, 3] \n");

  // With Go, the G axis of the original is padded to a multiple of Go.
  LoweredActivationShape g = *LoweredActivationShape::create(
      AxisSizeMap::from_pairs({{N, 1}, {Ho, 2}, {Go, 2}, {Co, 2}, {H, 4}, {W, 5}, {C, 8}}), 4);
  // Index 4 means two different axes in this plan. At first it is C; once H has been split it is
  // G, which is padded from 3 to 4. G is not split and moves as a whole to the place of Go.
  auto p3 = g.lowering_plan(AxisSizeMap::from_pairs({{N, 1}, {H, 8}, {W, 5}, {G, 3}, {C, 16}}));
  ASSERT_TRUE(p3.has_value()) << p3.error().to_string();
  EXPECT_EQ(fmt::format("{}", *p3),
            "Pad A4 0 \nPad A1 0 \nSplit A1 4 \nSplit A5 8 \nPad A4 1 \n"
            "Permute [0, 1, 4, 5, 2, 3, 6] \n");

  struct Bad {
    AxisSizeMap original;
    const char* text;
  };
  // Extra or missing axes that need no padding or split are caught only by the permutation. The
  // length it names is that of the layout after the splits, 5 without W and 7 with an added G,
  // while the target has 6 axes.
  const Bad bad[] = {
      {AxisSizeMap::from_pairs({{N, 1}, {H, 30}, {W, 16}}), "axis C does not exist."},
      {AxisSizeMap::from_pairs({{N, 1}, {W, 16}, {C, 60}}), "axis H does not exist."},
      // Without W the layout lacks an axis of the target order.
      {AxisSizeMap::from_pairs({{N, 1}, {H, 30}, {C, 60}}),
       "the length of permutation should be 5."},
      {AxisSizeMap::from_pairs({{N, 1}, {H, 30}, {W, 16}, {C, 60}, {G, 2}}),
       "the length of permutation should be 7."},
      {AxisSizeMap::from_pairs({{N, 1}, {H, 30}, {W, 16}, {C, 0}}),
       "attempt to calculate the remainder with a divisor of zero"},
  };
  for (const Bad& b : bad) {
    auto r = s.lowering_plan(b.original);
    ASSERT_FALSE(r.has_value()) << b.text;
    EXPECT_EQ(r.error().to_string(), b.text);
  }
  auto no_g = g.lowering_plan(AxisSizeMap::from_pairs({{N, 1}, {H, 8}, {W, 5}, {C, 16}}));
  EXPECT_EQ(no_g.error().to_string(), "axis G does not exist.");
}

}  // namespace
}  // namespace npu_ir_common
