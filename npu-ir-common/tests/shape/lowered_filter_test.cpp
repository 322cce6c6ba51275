/*
 * Checks the lowered filter, bias and table shapes: how the original filter shape is rebuilt from
 * the lowered fields, how partitions, broadcasts and volumes are computed, and which records are
 * refused. A filter keeps only Co and No in its axis map, and the rest of its original shape comes
 * from plain fields, the layout and the installed chip configuration. Most tests start from
 * example_filter and change a few fields, so assertions within a test build on the changes before
 * them. The same fault appears in two ways: a direct getter stops with a text, and check_record
 * returns that text as an error.
 */
#include "npu-ir-common/src/shape/lowered_filter.h"

#include <gtest/gtest.h>

#include "npu-ir-common/src/shape/lowered_bias.h"
#include "npu-ir-common/src/shape/lowered_table.h"
#include "npu-ir-common/src/shape/static_tables.h"
#include "npu-ir-common/tests/axis_names.h"
#include "npu-ir-common/tests/shape/lowered_chip.h"
#include "npu-ir-common/tests/stop_text.h"

namespace npu_ir_common {
namespace {

using npu_utils::debug;
using testing::stop_text;
using namespace testing::axis_names;

class LoweredFilter : public testing::LoweredChip {};

// The batch-partitioned, channel-last filter of the worked example.
LoweredFilterShape example_filter() {
  // Fields not set here keep their defaults, so batch_last and hw_broadcasted are false and the
  // diagonal broadcast count is 0.
  LoweredFilterShape f;
  f.axis_size_map = AxisSizeMap::from_pairs({{Co, 2}, {No, 4}});
  f.filter_layout = FilterLayout::BatchPartitioned;
  f.reg_slices = 1;
  f.reg_slice_out_slices = 1;
  f.reg_slice_out_slice_batch = 16;
  f.dpe_slice_channel_outer = 1;
  f.dpe_slice_channel_inner = 3;
  f.dpe_slice_height = 3;
  f.dpe_slice_width = 3;
  f.original_groups = 1;
  f.dp_channel_last = true;
  return f;
}

TEST_F(LoweredFilter, OriginalShapeByLayout) {
  LoweredFilterShape f = example_filter();
  // For a batch-partitioned filter, Co = 2 of the map prints as No and No = 4 prints as Wo. The
  // final 4 is the inner channel count 3 after alignment, not a partition size.
  EXPECT_EQ(fmt::format("{}", f.original_shape()), "[GoxNoxWoxNxCoxHxWxC] 1x2x4x16x1x3x3x4");
  EXPECT_EQ(fmt::format("{}", f.original_axes()), "[Go,No,Wo,N,Co,H,W,C]");

  struct Case {
    bool dp_channel_last, batch_last;
    FilterLayout layout;
    const char* original;
  };
  // Channel-last rows align the 3 inner channels to 4, the others keep 3. Channel-partitioned
  // layouts fold the outer count into C, giving 2 x 4 = 8 or 2 x 3 = 6. With channel-last and
  // batch_last both set, a batch of 40 is aligned to the mac width and prints as 64.
  const Case cases[] = {
      {true, false, FilterLayout::ChannelPartitioned, "[GoxCoxWoxNoxNxHxWxC] 1x2x4x1x40x3x3x8"},
      {true, true, FilterLayout::ChannelPartitioned, "[GoxCoxWoxNoxNxHxWxC] 1x2x4x1x64x3x3x8"},
      {true, true, FilterLayout::BatchPartitioned, "[GoxNoxWoxNxCoxHxWxC] 1x2x4x64x2x3x3x4"},
      {false, true, FilterLayout::BatchPartitioned, "[GoxNoxWoxCoxCxHxWxN] 1x2x4x2x6x3x3x32"},
      {false, false, FilterLayout::ChannelPartitioned, "[GoxCoxWoxNoxNxCxHxW] 1x2x4x1x40x6x3x3"},
      {false, false, FilterLayout::BatchPartitioned, "[GoxNoxWoxNxCoxCxHxW] 1x2x4x40x2x3x3x3"},
      {false, true, FilterLayout::ChannelPartitioned, "not implemented: not supported yet"},
  };
  for (const Case& c : cases) {
    LoweredFilterShape g = example_filter();
    g.dp_channel_last = c.dp_channel_last;
    g.batch_last = c.batch_last;
    g.filter_layout = c.layout;
    // A batch of 40 is no multiple of the mac width 32, and an outer channel count of 2 differs
    // from 1, so alignment and folding both show in the printed sizes.
    g.reg_slice_out_slice_batch = 40;
    g.dpe_slice_channel_outer = 2;
    auto r = g.try_original_shape();
    EXPECT_EQ(r ? fmt::format("{}", *r) : r.error().to_string(), c.original)
        << c.dp_channel_last << c.batch_last;
  }
}

TEST_F(LoweredFilter, PrintedAndDebugForms) {
  LoweredFilterShape f = example_filter();
  EXPECT_EQ(fmt::format("{}", f),
            "F_[CoxNo] 2x4\n[GoxNoxWoxNxCoxHxWxC] 1x2x4x16x1x3x3x4\nreg_slices: 1");
  EXPECT_EQ(debug(f),
            "LoweredFilterShape { axis_size_map: AxisSizeMap { inner: {ChannelOuter: 2, "
            "BatchOuter: 4} }, filter_layout: BatchPartitioned, reg_slices: 1, "
            "reg_slice_out_slices: 1, reg_slice_out_slice_batch: 16, dpe_slice_original_batch: 0, "
            "dpe_slice_channel_outer: 1, dpe_slice_channel_inner: 3, dpe_slice_height: 3, "
            "dpe_slice_width: 3, width_dilation: 0, original_groups: 1, original_groups_join: 0, "
            "original_groups_fork: 0, hw_broadcasted: false, dp_channel_last: true, "
            "batch_last: false, height_reuse: false, last_dim_packer_inner_size: 0, "
            "reg_slice_out_slice_diag_broadcasted: 0 }");
  EXPECT_EQ(debug(FilterLayout::ChannelPartitioned), "ChannelPartitioned");

  // A filter whose original shape cannot be formed still prints.
  LoweredFilterShape bad = example_filter();
  // This combination has no original shape. Printing puts the error text where the shape would
  // stand, so a bad record can still be shown in a message, while the direct getters stop.
  bad.dp_channel_last = false;
  bad.batch_last = true;
  bad.filter_layout = FilterLayout::ChannelPartitioned;
  EXPECT_EQ(fmt::format("{}", bad),
            "F_[CoxNo] 2x4\nnot implemented: not supported yet\nreg_slices: 1");
  EXPECT_EQ(stop_text([&] { (void)bad.original_shape(); }), "not implemented: not supported yet");
  EXPECT_EQ(stop_text([&] { (void)bad.original_axes(); }), "not implemented: not supported yet");
  EXPECT_EQ(bad.check_record().error().to_string(), "not implemented: not supported yet");
  EXPECT_TRUE(f.check_record().has_value());

  // The original shape reads both Co and No from the map, so either one missing is an error.
  LoweredFilterShape no_co = example_filter();
  no_co.axis_size_map = AxisSizeMap::from_pairs({{No, 4}});
  EXPECT_EQ(no_co.try_original_shape().error().to_string(), "axis Co does not exist.");
  no_co.axis_size_map = AxisSizeMap::from_pairs({{Co, 4}});
  EXPECT_EQ(no_co.try_original_shape().error().to_string(), "axis No does not exist.");
}

TEST_F(LoweredFilter, Partitions) {
  LoweredFilterShape f = example_filter();
  // Pairs of group count and expected partitions: the count is rounded up to a power of two, 3 to
  // 4 and 5 to 8, and 0 counts as 1.
  const std::uint64_t groups[][2] = {{0, 1}, {1, 1}, {3, 4}, {4, 4}, {5, 8}};
  for (auto [g, p] : groups) {
    f.original_groups = f.original_groups_join = f.original_groups_fork = g;
    EXPECT_EQ(f.group_partitions(), p);
    EXPECT_EQ(f.group_join_partitions(), p);
    EXPECT_EQ(f.group_fork_partitions(), p);
    LoweredBiasShape b;
    b.original_group = g;
    EXPECT_EQ(b.group_partitions(), p);
  }

  // With batch_last, the batch is cut into pieces of the mac width: 40 needs 2 partitions, and the
  // padded total of 64 gives 32 in each. A batch of exactly 32 stays in one.
  f.batch_last = true;
  f.reg_slice_out_slice_batch = 40;
  EXPECT_EQ(f.batch_partitions(), 2u);
  EXPECT_EQ(f.batch_per_partition(), 32u);
  f.reg_slice_out_slice_batch = 32;
  EXPECT_EQ(f.batch_partitions(), 1u);
  EXPECT_EQ(f.batch_per_partition(), 32u);
  // An empty batch yields zero partitions, which is then the divisor of the size per partition.
  f.reg_slice_out_slice_batch = 0;
  EXPECT_EQ(stop_text([&] { (void)f.batch_per_partition(); }), "attempt to divide by zero");
  EXPECT_EQ(f.check_record().error().to_string(), "attempt to divide by zero");
  // Without batch_last there is one partition that holds the raw 40, with no rounding to the mac
  // width.
  f.batch_last = false;
  f.reg_slice_out_slice_batch = 40;
  EXPECT_EQ(f.batch_partitions(), 1u);
  EXPECT_EQ(f.batch_per_partition(), 40u);

  // A group count past 2^63 has no power of two above it: a record read from
  // a program is refused, not stopped on; 2^63 itself still rounds.
  struct Count {
    std::uint64_t LoweredFilterShape::* field;
    const char* name;
  };
  const Count counts[] = {{&LoweredFilterShape::original_groups, "original_groups"},
                          {&LoweredFilterShape::original_groups_join, "original_groups_join"},
                          {&LoweredFilterShape::original_groups_fork, "original_groups_fork"}};
  for (const Count& c : counts) {
    LoweredFilterShape g = example_filter();
    // 2^63 is the largest power of two in 64 bits, so it passes, and adding one makes it the
    // smallest count that is refused. The member pointer runs the same boundary through each of
    // the three group fields.
    g.*c.field = std::uint64_t{1} << 63;
    EXPECT_TRUE(g.check_record().has_value()) << c.name;
    g.*c.field += 1;
    const std::string why =
        fmt::format("{} ({}) cannot be rounded up to a power of two", c.name, g.*c.field);
    EXPECT_EQ(g.check_record().error().to_string(), why);
    EXPECT_EQ(fmt::format("{}", g), "F_[CoxNo] 2x4\n" + why + "\nreg_slices: 1");
  }

  // So has a channel-last inner channel count past 2^63: it aligns to the
  // mac width, and the aligned count that no longer fits 64 bits is refused.
  LoweredFilterShape wide = example_filter();
  wide.dpe_slice_channel_inner = (std::uint64_t{1} << 63) + 1;
  EXPECT_EQ(wide.check_record().error().to_string(), "attempt to multiply with overflow");

  // The filter was filled in before this configuration is installed, yet its results change: it
  // stores no mac width and reads the installed one when a getter is called.
  npu_config::Config no_mac = testing::lowered_test_chip();
  no_mac.mac_width = 0;
  use(no_mac);
  f.batch_last = true;
  EXPECT_EQ(stop_text([&] { (void)f.batch_partitions(); }), "attempt to divide by zero");
  EXPECT_EQ(stop_text([&] { (void)f.batch_per_partition(); }),
            "assertion failed: `(left != right)`\n  left: `0`,\n right: `0`");
}

TEST_F(LoweredFilter, BroadcastAndVolume) {
  LoweredFilterShape f = example_filter();
  // The diagonal broadcast count is 0 here, and the factor is still 1, so an unset count does not
  // zero the product.
  EXPECT_EQ(f.broadcast_factor(), 1u);
  // 1 x (3 aligned to min(4, 32) = 4) x 3 x 3.
  EXPECT_EQ(f.dpe_slice_volume(), 36u);
  // The factor is height x width x diagonal count, 3 x 3 x 2 = 18, and the 36 stored weights
  // shrink to 36 / 18 = 2.
  f.hw_broadcasted = true;
  f.reg_slice_out_slice_diag_broadcasted = 2;
  EXPECT_EQ(f.broadcast_factor(), 18u);
  EXPECT_EQ(f.dpe_slice_volume(), 2u);
  // Without channel-last the 3 inner channels are not aligned, so the volume is 3 x 3 x 3 = 27.
  // Only the diagonal count of 2 remains in the factor.
  f.dp_channel_last = false;
  f.hw_broadcasted = false;
  EXPECT_EQ(f.broadcast_factor(), 2u);
  // 27 weights over a broadcast factor of 2 would lose one: refused.
  EXPECT_EQ(stop_text([&] { (void)f.dpe_slice_volume(); }),
            "dpe slice volume (27) is not a multiple of the broadcast factor (2)");
  EXPECT_EQ(f.check_record().error().to_string(),
            "dpe slice volume (27) is not a multiple of the broadcast factor (2)");
  // Doubling the outer channels gives 54 weights, which the factor 2 divides evenly into 27.
  f.dpe_slice_channel_outer = 2;
  EXPECT_EQ(f.dpe_slice_volume(), 27u);
  EXPECT_TRUE(f.check_record().has_value());
  // A height of 0 enters the factor through the height and width broadcast, so the division itself
  // fails and not the multiple check.
  f.hw_broadcasted = true;
  f.dpe_slice_height = 0;
  EXPECT_EQ(stop_text([&] { (void)f.dpe_slice_volume(); }), "attempt to divide by zero");
  EXPECT_EQ(f.check_record().error().to_string(), "attempt to divide by zero");
}

TEST_F(LoweredFilter, BiasShape) {
  LoweredBiasShape b;
  b.axis_size_map =
      AxisSizeMap::from_pairs({{Ho, 2}, {Axis::GroupOuter, 1}, {Wo, 4}, {W, 8}, {H, 1}, {C, 64}});
  b.original_width = 1;
  b.original_group = 1;
  b.original_group_channels = 64;
  EXPECT_EQ(fmt::format("{}", b), "B_[HoxGoxWoxWxHxC] 2x1x4x8x1x64");
  // Aggregate initialization depends on the declaration order of the fields, which the debug text
  // repeats.
  EXPECT_EQ(
      debug(LoweredBiasShape{AxisSizeMap::from_pairs({{C, 64}}), 1, 1, 64, false}),
      "LoweredBiasShape { axis_size_map: AxisSizeMap { inner: {Channel: 64} }, "
      "original_width: 1, original_group: 1, original_group_channels: 64, broadcasted: false }");
  EXPECT_EQ(b.slice_width(), 8u);
  EXPECT_EQ(b.channel(), 64u);
  EXPECT_EQ(b.height_outer(), 2u);
  EXPECT_EQ(b.width_outer(), 4u);
  EXPECT_EQ(b.axis_size_map.axes(), HO_GO_WO_W_H_C_AXES());
  EXPECT_TRUE(b.check_record().has_value());
  // The getter stops on the axis it needs, Wo, while check_record names W, the first missing axis
  // it meets.
  LoweredBiasShape empty;
  EXPECT_EQ(stop_text([&] { (void)empty.width_outer(); }), "axis Wo does not exist.");
  EXPECT_EQ(empty.check_record().error().to_string(), "axis W does not exist.");
}

TEST_F(LoweredFilter, TableShape) {
  // The table partitions must fill the slices: No x Wo = 4 x 2 = 8.
  auto t = LoweredTableShape::create(4, 2, 16, 16);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(fmt::format("{}", *t), "B_[NoxWoxHxW] 4x2x16x16");
  EXPECT_EQ(debug(*t),
            "LoweredTableShape { axis_size_map: AxisSizeMap { inner: {BatchOuter: 4, "
            "WidthOuter: 2, Height: 16, Width: 16} } }");
  struct Bad {
    std::uint64_t no, wo;
    const char* text;
  };
  // A partition size that is zero or no power of two is reported with the printed shape as
  // context, even though 3 x 2 would miss 8 as well. Only powers of two reach the product check,
  // where 4 x 4 = 16 fails.
  const Bad bad[] = {
      {3, 2, "B_[NoxWoxHxW] 3x2x16x16"},
      {4, 0, "B_[NoxWoxHxW] 4x0x16x16"},
      {4, 4, "invalid partition layout (4 x 4) for table, should be same as 8"},
  };
  for (const Bad& b : bad) {
    auto r = LoweredTableShape::create(b.no, b.wo, 16, 16);
    ASSERT_FALSE(r.has_value()) << b.text;
    EXPECT_EQ(r.error().to_string(), b.text);
  }
  // Built directly, so create does not check it. 2^63 x 2 does not fit in 64 bits, and the message
  // prints the two factors instead of a wrapped product.
  LoweredTableShape wraps{AxisSizeMap::from_pairs({{No, std::uint64_t{1} << 63}, {Wo, 2}})};
  EXPECT_EQ(wraps.validate().error().to_string(),
            "invalid partition layout (9223372036854775808 x 2) for table, should be same as 8");
  LoweredTableShape no_wo{AxisSizeMap::from_pairs({{No, 8}})};
  EXPECT_EQ(no_wo.validate().error().to_string(), "axis Wo does not exist.");
}

TEST_F(LoweredFilter, TableAxisSizeMap) {
  npu_config::Config c = testing::lowered_test_chip();
  c.num_slices = 4;
  c.num_table_ports = 2;
  c.fetch_network_width = 16;
  use(c);
  // The 8 channels split into Co = 2 by C = 4. One row holds 16 x 2 x 2 x 4 = 256 entries, so a
  // volume of 4096 leaves N = 16 rows.
  auto m = lowered_table_axis_size_map(4096, 8);
  ASSERT_TRUE(m.has_value()) << m.error().to_string();
  EXPECT_EQ(fmt::format("{}", *m), "[WxHoxHxCoxCxWoxNxNo] 16x2x1x2x4x1x16x1");
  EXPECT_EQ(m->volume(), 4096u);

  struct Bad {
    std::uint64_t volume, channels;
    const char* text;
  };
  // The first three rows fail on a zero divisor before the row size is compared, so 32 is not
  // reported as a partial row although it is one. 4100 is 16 rows of 256 with 4 entries left over.
  const Bad bad[] = {
      {4096, 0, "attempt to divide by zero"},
      {8, 8, "attempt to divide by zero"},   // fewer entries than one fetch
      {32, 8, "attempt to divide by zero"},  // wo = 0, so m = 0
      {64, 8, "table volume (64) is not a multiple of the 256 entries of one row"},
      {4096, 3, "table channels (3) are not a multiple of the 2 channel partitions"},
      {4100, 8, "table volume (4100) is not a multiple of the 256 entries of one row"},
  };
  for (const Bad& b : bad) {
    auto r = lowered_table_axis_size_map(b.volume, b.channels);
    ASSERT_FALSE(r.has_value()) << b.text;
    EXPECT_EQ(r.error().to_string(), b.text);
  }
  // Changing the local copy has no effect until use() installs it again.
  c.num_table_ports = 0;
  use(c);
  EXPECT_EQ(lowered_table_axis_size_map(4096, 8).error().to_string(), "attempt to divide by zero");
}

}  // namespace
}  // namespace npu_ir_common
