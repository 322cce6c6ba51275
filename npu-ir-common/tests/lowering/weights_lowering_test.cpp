// Bias, table and filter lowering: the worked layouts, the read-backs that
// undo them, and the refusals of inputs the layouts cannot hold.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "npu-config/src/global_config.h"
#include "npu-config/src/presets.h"
#include "npu-ir-common/src/lowering/lowering_support.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/tests/lowering/result_text.h"
#include "npu-ir-common/tests/tensor/tensor_support.h"
#include "npu-utils/src/align.h"

namespace npu_ir_common {
namespace {

using namespace testing;

using testing::error_of;

// Counts up from 1 by default, so no element equals the 0 used as float padding. The counts used
// here stay far below 2^24, where float stops holding every integer.
std::vector<float> floats(std::size_t n, float first = 1.0F) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

// Copies the raw buffer in storage order with its padding, unlike a read that follows the shape.
// The tensor must hold float32.
std::vector<float> values(const Tensor& t) {
  const auto s = t.buffer().as_typed_slice<float>();
  return {s.begin(), s.end()};
}

// Puts the axes in the order Ho, Go, Wo, W, H, C with Height 1. The lowering compares the target
// with that very order, so moving an entry here would turn the successful cases into assertion
// errors.
LoweredBiasShape bias_shape(std::uint64_t ho, std::uint64_t go, std::uint64_t wo, std::uint64_t wt,
                            std::uint64_t c, std::uint64_t ow, std::uint64_t og, bool broadcasted) {
  return LoweredBiasShape{AxisSizeMap::from_pairs({{Axis::HeightOuter, ho},
                                                   {Axis::GroupOuter, go},
                                                   {Axis::WidthOuter, wo},
                                                   {Axis::Width, wt},
                                                   {Axis::Height, 1},
                                                   {Axis::Channel, c}}),
                          ow, og, 0, broadcasted};
}

TEST(LowerBias, GroupsFillTheirBlocksAndReadBack) {
  // og 3, q 4, ow 4, Wo 1, Wt 2, C 2, Ho 2: groups padded to 4.
  const LoweredBiasShape s = bias_shape(2, 4, 1, 2, 2, 4, 3, false);
  Tensor t = tensor_of(TensorShape(LabeledShape::new_1d(12)), ElementType::float32(), floats(12));
  ASSERT_EQ(error_of(t.lower_bias(s)), "ok");
  EXPECT_EQ(t.shape(), TensorShape(s));
  const std::vector<float> row = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 0};
  // Each of the two HeightOuter rows holds a full copy of the bias. A row is 4 groups x 4 places =
  // 16 values, the fourth group being padding, so the buffer has 32.
  std::vector<float> both = row;
  both.insert(both.end(), row.begin(), row.end());
  EXPECT_EQ(values(t), both);
  // Three groups of 4 values: the read-back drops the padded fourth group and the second copy, and
  // 12 values remain.
  ASSERT_EQ(error_of(t.unlower_bias(3, 4)), "ok");
  EXPECT_EQ(values(t), floats(12));
  EXPECT_EQ(t.shape(), TensorShape(LabeledShape::new_1d(12)));
}

TEST(LowerBias, BroadcastSlicesRepeatTheirChannels) {
  // og 1, Wt 1, C 2, ow 6, Wo 2, q 4: slice wo holds values 2wo, 2wo + 1.
  const LoweredBiasShape s = bias_shape(1, 1, 2, 1, 2, 6, 1, true);
  Tensor t = tensor_of(TensorShape(LabeledShape::new_1d(4)), ElementType::float32(), floats(4));
  ASSERT_EQ(error_of(t.lower_bias(s)), "ok");
  EXPECT_EQ(values(t), (std::vector<float>{1, 2, 3, 4}));
  // Reads 12 values back from 4 stored ones. Value k comes from slice k / 6 and, inside it,
  // channel (k mod 6) mod 2: k = 7 is slice 1, channel 1, which holds 4.
  ASSERT_EQ(error_of(t.unlower_bias(1, 12)), "ok");
  EXPECT_EQ(values(t), (std::vector<float>{1, 2, 1, 2, 1, 2, 3, 4, 3, 4, 3, 4}));
}

// A bias map in the given order; Height 1 unless given.
LoweredBiasShape bias_in_order(std::vector<AxisSizeMap::Entry> entries, std::uint64_t ow,
                               std::uint64_t og) {
  // Entries stay in the caller's order, which lets a case put Channel before Height. The broadcast
  // flag is off, so these targets take the plain path.
  return LoweredBiasShape{AxisSizeMap::from_pairs(entries), ow, og, 0, false};
}

TEST(LowerBias, LayoutCasesAndRefusals) {
  const ElementType i8 = *ElementType::int8_from_scale(0, 1.0);
  // A zero point other than 0 shows that padding is filled with the zero point and not with plain
  // zero bytes.
  const ElementType zp9 = *ElementType::int8_from_scale(9, 1.0);
  struct Case {
    const char* name;
    LoweredBiasShape target;
    std::uint64_t values;  // 1, 2, ... as Int8
    ElementType type;
    std::string text;                 // "ok" or the error
    std::vector<std::uint8_t> bytes;  // the lowered bytes when "ok"
  };
  // In the zero point row, three groups of one value go into 4 groups of 2 channels: (1, 9), (2,
  // 9), (3, 9), then (9, 9) for the padded group. With og 0 the divisibility check itself divides
  // by zero, and that text is the expected one. The Height 2 and axis order rows fail where the
  // shape built by the lowering, on the left, is compared with the target, on the right.
  const std::vector<Case> cases = {
      {"five groups pad to eight",
       bias_shape(1, 8, 1, 1, 1, 1, 5, false),
       5,
       i8,
       "ok",
       {1, 2, 3, 4, 5, 0, 0, 0}},
      {"pad with the zero point",
       bias_shape(1, 4, 1, 1, 2, 1, 3, false),
       3,
       zp9,
       "ok",
       {1, 9, 2, 9, 3, 9, 9, 9}},
      // Four places per group (ow 4 x Wo 1) for five values: the fifth is
      // not stored.
      {"values past ow x Wo", bias_shape(1, 1, 1, 2, 2, 4, 1, false), 5, i8, "ok", {1, 2, 3, 4}},
      // Three places per slice (Wt 1 x C 3) for ow 6: the last three of the
      // slice are not stored.
      {"ow past Wt x C", bias_shape(1, 1, 1, 1, 3, 6, 1, false), 5, i8, "ok", {1, 2, 3}},
      {"Height 2",
       bias_in_order({{Axis::HeightOuter, 1},
                      {Axis::GroupOuter, 1},
                      {Axis::WidthOuter, 1},
                      {Axis::Width, 2},
                      {Axis::Height, 2},
                      {Axis::Channel, 2}},
                     4, 1),
       4,
       i8,
       "assertion failed: `(left == right)`\n  left: `[HoxGoxWoxWxHxC] 1x1x1x2x1x2`,\n right: "
       "`[HoxGoxWoxWxHxC] 1x1x1x2x2x2`",
       {}},
      {"another order",
       bias_in_order({{Axis::HeightOuter, 1},
                      {Axis::GroupOuter, 1},
                      {Axis::WidthOuter, 1},
                      {Axis::Width, 2},
                      {Axis::Channel, 2},
                      {Axis::Height, 1}},
                     4, 1),
       4,
       i8,
       "assertion failed: `(left == right)`\n  left: `[HoxGoxWoxWxHxC] 1x1x1x2x1x2`,\n right: "
       "`[HoxGoxWoxWxCxH] 1x1x1x2x2x1`",
       {}},
      {"no groups",
       bias_shape(1, 1, 1, 2, 2, 4, 0, false),
       4,
       i8,
       "attempt to calculate the remainder with a divisor of zero",
       {}},
      {"values not a multiple of the groups",
       bias_shape(1, 1, 1, 1, 1, 5, 2, false),
       5,
       i8,
       "bias values: 5 is not a multiple of 2",
       {}},
  };
  for (const Case& c : cases) {
    std::vector<std::int8_t> data(c.values);
    std::iota(data.begin(), data.end(), std::int8_t{1});
    const Tensor input = tensor_of(TensorShape(LabeledShape::new_1d(c.values)), c.type, data);
    Tensor t = input;
    // The text is compared for every case. A refused one has no lowered bytes to look at, so the
    // loop goes on to the next.
    ASSERT_EQ(error_of(t.lower_bias(c.target)), c.text) << c.name;
    if (c.text != "ok") continue;
    EXPECT_EQ(bytes_of(t), c.bytes) << c.name;
    EXPECT_EQ(t.shape(), TensorShape(c.target)) << c.name;
    // Lowering moves and pads values but does not requantize them, so the element type stays that
    // of the input.
    EXPECT_EQ(t.element_type(), c.type) << c.name;
  }
  // A plain bias without a Width axis.
  Tensor plain = tensor_of(TensorShape(lowering::labeled({{Axis::Channel, 4}})), i8,
                           std::vector<std::int8_t>(4, 1));
  // Lowering reads the length of a plain bias from its W axis. A tensor that has its four values
  // on C is refused by name instead of being reinterpreted.
  EXPECT_EQ(error_of(plain.lower_bias(bias_shape(1, 1, 1, 2, 2, 4, 1, false))),
            "there is no `W` in [C] 4");
  // A group count past 2^63 has no power of two to pad the groups to.
  const Tensor five =
      tensor_of(TensorShape(LabeledShape::new_1d(5)), ElementType::float32(), floats(5));
  Tensor t = five;
  // 2^63 is itself a power of two, so 2^63 + 1 is the smallest count whose rounding would need
  // 2^64, which std::uint64_t cannot hold.
  const std::uint64_t past = (std::uint64_t{1} << 63) + 1;
  const std::string no_power =
      fmt::format("original_group ({}) cannot be rounded up to a power of two", past);
  EXPECT_EQ(error_of(t.lower_bias(bias_shape(1, 1, 1, 2, 2, 4, past, false))), no_power);
  EXPECT_EQ(t, five);
  // Built directly in the lowered shape, because lower_bias would refuse this group count. That
  // way the read-back meets the same check by itself.
  Tensor lowered = tensor_of(TensorShape(bias_shape(1, 1, 1, 2, 2, 4, past, false)),
                             ElementType::float32(), floats(4));
  EXPECT_EQ(error_of(lowered.unlower_bias(1, 4)), no_power);
}

TEST(LowerBias, ReadBackRefusals) {
  const ElementType i8 = *ElementType::int8_from_scale(0, 1.0);
  // og 1, ow 6 into Wt 1 x C 3: three of the six values have no place, so
  // the read-back of all six has nothing to read.
  Tensor cut = tensor_of(TensorShape(LabeledShape::new_1d(6)), i8, std::vector<std::int8_t>(6, 1));
  // The lowering accepts this shape and keeps three values; the loss becomes an error only when
  // all six are asked for below.
  ASSERT_EQ(error_of(cut.lower_bias(bias_shape(1, 1, 1, 1, 3, 6, 1, false))), "ok");
  // A lowered bias of two groups (G2 2) of four places (ow 4, Wo 1).
  Tensor groups = tensor_of(TensorShape(bias_shape(1, 2, 1, 2, 2, 4, 2, false)), i8,
                            std::vector<std::int8_t>(8, 1));
  // With no channels the volume is 0 and the data is empty. The broadcast read-back divides by the
  // channel count, so it has to stop with an error here.
  Tensor empty_channel =
      tensor_of(TensorShape(bias_shape(1, 1, 1, 1, 0, 2, 1, true)), i8, std::vector<std::int8_t>{});
  Tensor labeled =
      tensor_of(TensorShape(LabeledShape::new_1d(5)), i8, std::vector<std::int8_t>(5, 1));
  struct Case {
    const char* name;
    // Held by value and copied again for each run, since unlower_bias changes its tensor in place
    // and three cases start from the same groups tensor.
    Tensor tensor;
    std::uint64_t g, k;
    const char* text;
  };
  const char* too_large = "sliced size must be smaller or equal to original size";
  const std::vector<Case> cases = {
      {"ow past Wt x C", cut, 1, 6, too_large},
      {"more groups than G2", groups, 3, 4, too_large},
      {"more values than ow x Wo", groups, 2, 5, too_large},
      {"broadcast with no channels", empty_channel, 1, 2, "attempt to divide by zero"},
      {"not lowered", labeled, 1, 5, "tensor shape([W] 5) should be a lowered bias."},
  };
  for (const Case& c : cases) {
    Tensor t = c.tensor;
    EXPECT_EQ(error_of(t.unlower_bias(c.g, c.k)), c.text) << c.name;
  }
  Tensor back = groups;
  // The counterpart of the refusals: the same tensor with counts that fit is read back, 2 groups x
  // 4 values = 8, so the errors above come from the arguments and not from the tensor.
  ASSERT_EQ(error_of(back.unlower_bias(2, 4)), "ok");
  EXPECT_EQ(back.shape(), TensorShape(LabeledShape::new_1d(8)));
}

// Sets the named configuration as the global one for as long as the object lives. Declare it
// before building any target: filter_target() and set_packed_map() take their row widths from
// global_config().
struct Preset {
  explicit Preset(std::string_view name) : scope(*npu_config::Config::from_name(name)) {}
  npu_config::ScopedGlobalConfig scope;
};

TEST(LowerTable, FirstGenerationByteTable) {
  Preset tamrel("tamrel");
  std::vector<std::int8_t> table(256);
  // The product wraps into Int8. Since 7 is odd, k * 7 takes 256 different values modulo 256, so a
  // misplaced entry cannot pass unnoticed.
  for (int k = 0; k < 256; ++k) table[k] = static_cast<std::int8_t>(k * 7);
  const ElementType i8 = *ElementType::int8_from_scale(3, 0.5);
  const LoweredTableShape s = *LoweredTableShape::create(2, 32, 1, 16);
  Tensor t = tensor_of(TensorShape(LabeledShape::new_1d(256)), i8, table);
  ASSERT_EQ(error_of(t.lower_table(s)), "ok");
  EXPECT_EQ(t.element_type(), i8);
  const auto bytes = bytes_of(t);
  // Byte entries are stored four times: over two outer copies p and two HeightOuter rows ho. Entry
  // 16 wo + w sits in row 32 p + 2 wo + ho of 16 bytes. For p 1, wo 3, ho 1, w 5 that is entry 53
  // at byte (32 + 6 + 1) * 16 + 5 = 629.
  for (int p = 0; p < 2; ++p)
    for (int wo = 0; wo < 16; ++wo)
      for (int ho = 0; ho < 2; ++ho)
        for (int w = 0; w < 16; ++w)
          ASSERT_EQ(bytes[((p * 32) + 2 * wo + ho) * 16 + w],
                    static_cast<std::uint8_t>(table[16 * wo + w]));
  // The call asks for float32, but a table stored as bytes keeps its own type: the next check
  // expects i8 with the same scale and zero point.
  ASSERT_EQ(error_of(t.unlower_table(ElementType::float32())), "ok");
  EXPECT_EQ(t.element_type(), i8);
  EXPECT_EQ(t.shape(), TensorShape(LabeledShape::new_1d(256)));
  // Reading the signed table through an unsigned byte pointer is allowed by the aliasing rules and
  // gives the type that bytes_of() returns.
  EXPECT_EQ(bytes_of(t),
            std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(table.data()),
                                      reinterpret_cast<const std::uint8_t*>(table.data()) + 256));
}

TEST(LowerTable, FourByteEntriesSplitIntoLanesMostSignificantFirst) {
  Preset tamrel("tamrel");
  std::vector<std::int32_t> table(256);
  // Wrapping unsigned arithmetic: the entries cover every byte value, and
  // signed overflow would be undefined.
  for (std::uint32_t k = 0; k < 256; ++k)
    table[k] = static_cast<std::int32_t>(k * 0x01020304u + 5u);
  const ElementType i32 = *ElementType::int32_from_scale(1.0);
  Tensor t = tensor_of(TensorShape(LabeledShape::new_1d(256)), i32, table);
  ASSERT_EQ(error_of(t.lower_table(*LoweredTableShape::create(1, 64, 2, 16))), "ok");
  // The lanes are raw bytes, so the lowered tensor carries a neutral Int8 type and no longer knows
  // the type of its entries. That is why the read-back below has to be given i32.
  EXPECT_EQ(t.element_type(), *ElementType::int8_from_scale(0, 1.0));
  const auto bytes = bytes_of(t);
  // The nesting order is the storage order: 8 x 4 x 2 x 2 x 16 = 2048 bytes, twice the 1024 of the
  // table because of the two ho copies. For wo 1, lane 2, ho 0, n 1, w 3 the entry is 128 + 16 + 3
  // = 147 and the byte position ((1 * 4 + 2) * 2 * 2 + 1) * 16 + 3 = 403. Lane 2 holds bits 8 to
  // 15.
  for (int wo = 0; wo < 8; ++wo)
    for (int lane = 0; lane < 4; ++lane)
      for (int ho = 0; ho < 2; ++ho)
        for (int n = 0; n < 2; ++n)
          for (int w = 0; w < 16; ++w) {
            // n picks the half of the table and wo the run of 16 inside that half, so one stored
            // row of 16 bytes has neighbouring entries from one half.
            const auto entry = static_cast<std::uint32_t>(table[128 * n + 16 * wo + w]);
            ASSERT_EQ(bytes[(((wo * 4 + lane) * 2 + ho) * 2 + n) * 16 + w],
                      static_cast<std::uint8_t>(entry >> (8 * (3 - lane))));
          }
  ASSERT_EQ(error_of(t.unlower_table(i32)), "ok");
  EXPECT_EQ(t.element_type(), i32);
  const auto back = t.buffer().as_typed_slice<std::int32_t>();
  EXPECT_EQ(std::vector<std::int32_t>(back.begin(), back.end()), table);
}

TEST(LowerTable, PresetLayoutsAndRefusals) {
  {
    Preset corvanta("corvanta");
    const auto c = npu_config::global_config();
    // The table targets below are written for these values. If the preset changed, the test would
    // stop here and not at a shape mismatch that is harder to read.
    ASSERT_EQ(c.num_table_ports, 16U);
    ASSERT_EQ(c.num_slices, 64U);
    ASSERT_EQ(c.fetch_network_width, 32U);
    {
      Tensor bytes =
          tensor_of(TensorShape(LabeledShape::new_1d(256)), *ElementType::uint8_from_scale(0, 1.0),
                    std::vector<std::uint8_t>(256, 9));
      // 64 x 2 x 32 = 4096 bytes for a table of 256, so 16 copies. The four-byte table below gets
      // 64 x 8 x 32 = 16384 bytes for its 1024, again 16 copies.
      ASSERT_EQ(error_of(bytes.lower_table(*LoweredTableShape::create(1, 64, 2, 32))), "ok");
      Tensor words =
          tensor_of(TensorShape(LabeledShape::new_1d(256)), ElementType::float32(), floats(256));
      ASSERT_EQ(error_of(words.lower_table(*LoweredTableShape::create(1, 64, 8, 32))), "ok");
      // The read-back picks one copy and joins the four lanes of each entry again, so all 256
      // floats have to return unchanged.
      ASSERT_EQ(error_of(words.unlower_table(ElementType::float32())), "ok");
      EXPECT_EQ(values(words), floats(256));
    }
  }
  Preset tamrel("tamrel");
  // 256 entries, but on two axes: the shape has to be exactly [256], the element count alone is
  // not enough. The next tensor has the right rank and one entry too few.
  Tensor wide =
      tensor_of(TensorShape(LabeledShape::new_2d({1, 256})), ElementType::float32(), floats(256));
  EXPECT_EQ(error_of(wide.lower_table(*LoweredTableShape::create(1, 64, 2, 16))),
            "Unlowered table shape([1, 256]) should be [256]");
  Tensor short_table =
      tensor_of(TensorShape(LabeledShape::new_1d(255)), ElementType::float32(), floats(255));
  EXPECT_EQ(error_of(short_table.lower_table(*LoweredTableShape::create(1, 64, 2, 16))),
            "Unlowered table shape([255]) should be [256]");
  // Two-byte entries are refused, while one-byte and four-byte ones are lowered above. The type is
  // put together by hand from a kind and a min/max pair. The check pins only how the text begins.
  Tensor i16 = tensor_of(
      TensorShape(LabeledShape::new_1d(256)),
      ElementType(ElementKind::Int16, QuantizationInfo{{QuantizationParameter{-1.0, 1.0}}, {}}),
      std::vector<std::int16_t>(256));
  EXPECT_TRUE(error_of(i16.lower_table(*LoweredTableShape::create(1, 64, 2, 16)))
                  .starts_with("a table of"));
  // A target made for another layout stops at the final comparison.
  Tensor t = tensor_of(TensorShape(LabeledShape::new_1d(256)), ElementType::float32(), floats(256));
  // 2 x 32 x 2 x 16 has the same volume as the accepted 1 x 64 x 2 x 16, so a size check could not
  // tell them apart; the comparison of the shapes does.
  EXPECT_TRUE(error_of(t.lower_table(*LoweredTableShape::create(2, 32, 2, 16)))
                  .starts_with("assertion failed: `(left == right)`"));
  // After the refusal t is still the plain table, as the [W] 256 in the expected text shows.
  Tensor labeled = t;
  EXPECT_EQ(error_of(labeled.unlower_table(ElementType::float32())),
            "tensor shape([W] 256) should be a lowered table.");
  // Four-byte entries read back as bytes: the buffer holds four times what
  // an Int8 table needs.
  Tensor words = tensor_of(TensorShape(LabeledShape::new_1d(256)),
                           *ElementType::int32_from_scale(1.0), std::vector<std::int32_t>(256, 7));
  ASSERT_EQ(error_of(words.lower_table(*LoweredTableShape::create(1, 64, 2, 16))), "ok");
  EXPECT_TRUE(
      error_of(words.unlower_table(*ElementType::int8_from_scale(0, 1.0)))
          .starts_with("Invalid buffer length(2048 B) != (512 B) for [NxHxWxC] 1x2x256x1 of i8"));
}

// A batch-partitioned filter target: N filters of C channels, H x W, one
// group, dpe slices of the whole filter, fetch rows of the chip.
LoweredFilterShape filter_target(std::uint64_t n, std::uint64_t c, std::uint64_t h, std::uint64_t w,
                                 std::uint64_t dilation, std::uint64_t groups) {
  const std::uint64_t f = npu_config::global_config().aligned_fetch_network_width();
  const std::uint64_t ho = 2;
  // The groups axis is a power of two in the lowered shape: 3 groups take 4 places and the fourth
  // is padding.
  const std::uint64_t go = npu_utils::round_up_to_power_of_two(groups);
  // Integer division: 8 filters in 3 groups give 2. RefusalsAndDilation builds such a target on
  // purpose to reach the divisibility check of the lowering. groups must not be 0.
  const std::uint64_t per_group = n / groups;
  const std::uint64_t run = per_group * c * h * w * dilation;
  // The run of one group is rounded up to a multiple of two fetch rows, so that both HeightOuter
  // rows get the same number of them. With f at 8, 6 filters of 2 x 3 x 3 in 3 groups give a run
  // of 2 * 18 = 36, padded to 48, and WidthOuter is 48 / 16 = 3.
  const std::uint64_t padded = (run + f * ho - 1) / (f * ho) * (f * ho);
  // Fields not set below keep their defaults. A caller that changes a field which alters the run
  // length also has to refill the map, as set_packed_map() does.
  LoweredFilterShape s;
  s.axis_size_map = AxisSizeMap::from_pairs({{Axis::HeightOuter, ho},
                                             {Axis::GroupOuter, go},
                                             {Axis::ChannelOuter, 1},
                                             {Axis::BatchOuter, 1},
                                             {Axis::WidthOuter, padded / (f * ho)},
                                             {Axis::Width, f}});
  s.filter_layout = FilterLayout::BatchPartitioned;
  s.reg_slices = 1;
  s.reg_slice_out_slices = 1;
  s.reg_slice_out_slice_batch = per_group;
  s.dpe_slice_original_batch = per_group;
  s.dpe_slice_channel_outer = 1;
  s.dpe_slice_channel_inner = c;
  s.dpe_slice_height = h;
  // The slice width counts the dilation gaps: a width of 3 at dilation 2 is 6 positions.
  // width_dilation is stored beside it so that the gaps can be taken out again.
  s.dpe_slice_width = w * dilation;
  s.width_dilation = dilation;
  s.original_groups = groups;
  s.original_groups_join = 1;
  s.original_groups_fork = 1;
  return s;
}

TEST(LowerFilter, PackedRunsRoundTrip) {
  Preset tamrel("tamrel");
  const std::uint64_t f = npu_config::global_config().aligned_fetch_network_width();
  struct Case {
    std::uint64_t n, c, h, w, dilation, groups;
  };
  // The rows cover a plain filter, dilation alone, 3 groups that need a padded fourth, a 1 x 1
  // kernel, and groups together with dilation.
  for (const Case& k : std::vector<Case>{{8, 4, 3, 3, 1, 1},
                                         {8, 4, 3, 3, 2, 1},
                                         {6, 2, 3, 3, 1, 3},
                                         {4, 3, 1, 1, 1, 1},
                                         {8, 2, 2, 3, 3, 2}}) {
    const LoweredFilterShape s = filter_target(k.n, k.c, k.h, k.w, k.dilation, k.groups);
    const TensorShape nchw(LabeledShape::from_nchw_array({k.n, k.c, k.h, k.w}));
    const auto data = floats(k.n * k.c * k.h * k.w);
    Tensor t = tensor_of(nchw, ElementType::float32(), data);
    ASSERT_EQ(error_of(t.lower_filter(s)), "ok") << k.n << " " << k.groups;
    EXPECT_EQ(t.shape(), TensorShape(s));
    // Each group's run: its filters in (N, C, H, W) order, every width
    // position followed by dilation - 1 zeros, dealt in fetch rows over the
    // two HeightOuter rows.
    const auto out = values(t);
    const std::uint64_t per = k.n / k.groups;
    const std::uint64_t wo = s.axis_size_map[Axis::WidthOuter];
    const std::uint64_t go = s.axis_size_map[Axis::GroupOuter];
    for (std::uint64_t g = 0; g < go; ++g) {
      // x runs over every position of a group's run, the padding at its end included, so stray
      // values are found as well.
      for (std::uint64_t x = 0; x < wo * 2 * f; ++x) {
        // Fetch rows alternate between the two HeightOuter rows. With f at 8, position 19 is row
        // 2, thus ho 0, second row o 1, column 3.
        const std::uint64_t row = x / f, ho = row % 2, o = row / 2;
        const float got = out[((ho * go + g) * wo + o) * f + x % f];
        const std::uint64_t wd = k.w * k.dilation;
        // Takes x apart into filter, channel, height and stretched width. For the last case one
        // filter is 2 x 2 x 9 = 36 positions: x = 51 is filter 1, channel 0, height 1, width
        // position 6, which is source width 2.
        const std::uint64_t nn = x / (k.c * k.h * wd), rest = x % (k.c * k.h * wd);
        const std::uint64_t cc = rest / (k.h * wd), hh = rest / wd % k.h, ww = rest % wd;
        // Stays 0 for a padded group, for positions behind the last filter and for the gaps
        // between dilated values.
        float expected = 0;
        if (g < k.groups && nn < per && ww % k.dilation == 0)
          expected = data[(((g * per + nn) * k.c + cc) * k.h + hh) * k.w + ww / k.dilation];
        ASSERT_EQ(got, expected) << g << " " << x;
      }
    }
    // For this float data both settings of the flag have to give the same result.
    for (bool rounding : {true, false}) {
      Tensor back = t;
      ASSERT_EQ(error_of(back.unlower_filter(*nchw.as_labeled().value(), rounding)), "ok");
      EXPECT_EQ(values(back), data);
      EXPECT_EQ(back.shape(), nchw);
    }
  }
}

// Fills the HeightOuter x ... x Width map of a target from its run length.
void set_packed_map(LoweredFilterShape& s, std::uint64_t go, std::uint64_t co, std::uint64_t no) {
  const std::uint64_t f = npu_config::global_config().aligned_fetch_network_width();
  const std::uint64_t mac = npu_config::global_config().mac_width;
  // With the batch innermost, filters come in units of the mac width, so the count is rounded up
  // to a multiple of it.
  const std::uint64_t b = s.batch_last ? (s.reg_slice_out_slice_batch + mac - 1) / mac * mac
                                       : s.reg_slice_out_slice_batch;
  // A diagonal of 0 means no diagonal broadcast, the same as 1. Dividing by the raw field would
  // fail for the default.
  const std::uint64_t d =
      s.reg_slice_out_slice_diag_broadcasted == 0 ? 1 : s.reg_slice_out_slice_diag_broadcasted;
  const std::uint64_t hw = s.dpe_slice_height * s.dpe_slice_width;
  // Values stored per filter: a height-width broadcast keeps one value for the whole H x W plane,
  // and a diagonal of d divides the channels by d.
  const std::uint64_t slice = s.dpe_slice_channel_outer * s.dpe_slice_channel_inner * hw /
                              ((s.hw_broadcasted ? hw : 1) * d);
  // The diagonal divides the filters as well as the channels. For 4 filters of 2 channels and d 2,
  // slice is 2 / 2 = 1 and the run 4 / 2 * 1 = 2 values.
  const std::uint64_t run = b / d * s.reg_slice_out_slices * slice;
  // Rounds up to whole pairs of fetch rows, one row of the pair for each HeightOuter row.
  const std::uint64_t rows = (run + 2 * f - 1) / (2 * f);
  s.axis_size_map = AxisSizeMap::from_pairs({{Axis::HeightOuter, 2},
                                             {Axis::GroupOuter, go},
                                             {Axis::ChannelOuter, co},
                                             {Axis::BatchOuter, no},
                                             {Axis::WidthOuter, rows},
                                             {Axis::Width, f}});
}

TEST(LowerFilter, LayoutsAndBroadcastsRoundTrip) {
  Preset tamrel("tamrel");
  const std::uint64_t mac = npu_config::global_config().mac_width;
  struct Case {
    const char* name;
    std::array<std::uint64_t, 4> nchw;
    LoweredFilterShape target;
    // Element (n, c, h, w) of the filter.
    std::function<float(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t)> value;
    // The lowered data, where a row checks them: (position, value) pairs,
    // every other position 0.
    std::vector<std::pair<std::size_t, float>> lowered = {};
  };
  std::vector<Case> cases;
  {
    // Channel-partitioned: 8 filters as 2 out slices x 2 outer x batch 2,
    // 8 channels as 2 outer x 4.
    LoweredFilterShape s;
    s.filter_layout = FilterLayout::ChannelPartitioned;
    s.reg_slices = 2;
    s.reg_slice_out_slices = 2;
    s.reg_slice_out_slice_batch = 2;
    s.dpe_slice_original_batch = 8;
    s.dpe_slice_channel_outer = 1;
    s.dpe_slice_channel_inner = 4;
    s.dpe_slice_height = 1;
    s.dpe_slice_width = 1;
    s.width_dilation = 1;
    s.original_groups = s.original_groups_join = s.original_groups_fork = 1;
    // One block holds 2 out slices x 2 filters x 4 channels = 16 values, and ChannelOuter 2 x
    // BatchOuter 2 blocks make up the 64 values of the filter.
    set_packed_map(s, 1, 2, 2);
    cases.push_back({"channel partitioned", {8, 8, 1, 1}, s, [](auto n, auto c, auto, auto) {
                       return float(n * 8 + c + 1);
                     }});
  }
  {
    // Batch last: 4 filters padded to the mac width inside each block.
    LoweredFilterShape s;
    s.filter_layout = FilterLayout::BatchPartitioned;
    s.batch_last = true;
    s.reg_slices = 1;
    s.reg_slice_out_slices = 1;
    s.reg_slice_out_slice_batch = 4;
    s.dpe_slice_original_batch = 4;
    s.dpe_slice_channel_outer = 1;
    s.dpe_slice_channel_inner = 2;
    s.dpe_slice_height = 1;
    s.dpe_slice_width = 1;
    s.width_dilation = 1;
    s.original_groups = s.original_groups_join = s.original_groups_fork = 1;
    set_packed_map(s, 1, 1, 1);
    // The 4 filters must fit into one unit of the mac width; the rest of that unit is then
    // padding, which the read-back has to drop.
    ASSERT_GE(mac, 4U);
    cases.push_back({"batch last", {4, 2, 1, 1}, s, [](auto n, auto c, auto, auto) {
                       return float(n * 2 + c + 1);
                     }});
  }
  {
    // Batch last with two WidthOuter positions per block: the read-back
    // follows the lowering's (Co, N, Wo) batch order.
    LoweredFilterShape s = cases.back().target;
    set_packed_map(s, 1, 1, 2);
    cases.push_back(
        {"batch last, two width outer", {4, 2, 1, 1}, s, [](auto n, auto c, auto, auto) {
           return float(n * 2 + c + 1);
         }});
  }
  {
    // Broadcast over height and width: one stored value per (n, c).
    LoweredFilterShape s = filter_target(4, 2, 3, 3, 1, 1);
    // Set before the map is refilled: the run shrinks from 4 x 2 x 9 = 72 values to 8, and
    // set_packed_map() reads the flag to find that out.
    s.hw_broadcasted = true;
    set_packed_map(s, 1, 1, 1);
    cases.push_back({"height-width broadcast", {4, 2, 3, 3}, s, [](auto n, auto c, auto, auto) {
                       return float(n * 2 + c + 1);
                     }});
  }
  {
    // Diagonal broadcast by 2: filter 2i + j of channel k is non-zero only
    // for j = k, and one value per i is stored.
    LoweredFilterShape s = filter_target(4, 2, 1, 1, 1, 1);
    s.reg_slice_out_slice_diag_broadcasted = 2;
    set_packed_map(s, 1, 1, 1);
    // The filters are (1, 0), (0, 1), (2, 0), (0, 2): both diagonal places of a pair are equal and
    // the others are 0, so storing 1 and 2 is enough to rebuild all eight values.
    cases.push_back({"diagonal broadcast", {4, 2, 1, 1}, s, [](auto n, auto c, auto, auto) {
                       return n % 2 == c ? float(n / 2 + 1) : 0.0F;
                     }});
  }
  const std::uint64_t f = npu_config::global_config().aligned_fetch_network_width();
  {
    // Fork groups: 4 filters of 2 channels, 2 forks, each its ChannelOuter
    // block (filters 0-1, then 2-3).
    LoweredFilterShape s = filter_target(2, 2, 1, 1, 1, 1);
    s.original_groups_fork = 2;
    s.axis_size_map = AxisSizeMap::from_pairs({{Axis::HeightOuter, 2},
                                               {Axis::GroupOuter, 1},
                                               {Axis::ChannelOuter, 2},
                                               {Axis::BatchOuter, 1},
                                               {Axis::WidthOuter, 1},
                                               {Axis::Width, f}});
    // The ChannelOuter blocks are f positions apart, one fetch row each. Values 1 to 4 of the
    // first fork start at 0 and values 5 to 8 of the second at f. The second HeightOuter row stays
    // 0.
    std::vector<std::pair<std::size_t, float>> run;
    for (std::size_t k = 0; k < 4; ++k) {
      run.push_back({k, float(k + 1)});
      run.push_back({f + k, float(k + 5)});
    }
    cases.push_back({"fork groups",
                     {4, 2, 1, 1},
                     s,
                     [](auto n, auto c, auto, auto) { return float(n * 2 + c + 1); },
                     run});
  }
  {
    // Join groups: 2 filters of 4 channels, 2 joins over 2 channel-outer
    // parts: one run of all eight values.
    LoweredFilterShape s = filter_target(2, 2, 1, 1, 1, 1);
    s.original_groups_join = 2;
    // 2 outer parts x 2 inner channels give the 4 channels of each filter, one part for each join.
    s.dpe_slice_channel_outer = 2;
    s.axis_size_map = AxisSizeMap::from_pairs({{Axis::HeightOuter, 2},
                                               {Axis::GroupOuter, 1},
                                               {Axis::ChannelOuter, 1},
                                               {Axis::BatchOuter, 1},
                                               {Axis::WidthOuter, 1},
                                               {Axis::Width, f}});
    std::vector<std::pair<std::size_t, float>> run;
    for (std::size_t k = 0; k < 8; ++k) run.push_back({k, float(k + 1)});
    cases.push_back({"join groups",
                     {2, 4, 1, 1},
                     s,
                     [](auto n, auto c, auto, auto) { return float(n * 4 + c + 1); },
                     run});
  }
  for (const Case& k : cases) {
    const auto [n, c, h, w] = k.nchw;
    std::vector<float> data;
    // Fills the data in N, C, H, W order, the order of the labeled shape built below; another
    // nesting would pair values with the wrong elements.
    for (std::uint64_t a = 0; a < n; ++a)
      for (std::uint64_t b = 0; b < c; ++b)
        for (std::uint64_t y = 0; y < h; ++y)
          for (std::uint64_t x = 0; x < w; ++x) data.push_back(k.value(a, b, y, x));
    const TensorShape nchw(LabeledShape::from_nchw_array(k.nchw));
    Tensor t = tensor_of(nchw, ElementType::float32(), data);
    ASSERT_EQ(error_of(t.lower_filter(k.target)), "ok") << k.name;
    EXPECT_EQ(t.shape(), TensorShape(k.target)) << k.name;
    if (!k.lowered.empty()) {
      // Starts from a buffer full of zeros, so a value in an unlisted position fails too. at()
      // throws if a listed position lies outside the buffer.
      std::vector<float> expected(values(t).size(), 0.0F);
      for (const auto& [at, v] : k.lowered) expected.at(at) = v;
      EXPECT_EQ(values(t), expected) << k.name;
    }
    Tensor back = t;
    // Covers every case, also those without listed positions: whatever the layout, the read-back
    // must return the original data.
    ASSERT_EQ(error_of(back.unlower_filter(*nchw.as_labeled().value(), true)), "ok") << k.name;
    EXPECT_EQ(values(back), data) << k.name;
  }
}

// The input's values 1, 2, ... as Int8 (zero point zp), lowered into a
// batch-partitioned target of rb filters of c channels, dh x dw, and the
// first bytes of the lowered run, or the error.
TEST(LowerFilter, InputsCutAndPaddedToTheTarget) {
  Preset tamrel("tamrel");
  struct Case {
    const char* name;
    std::array<std::uint64_t, 4> nchw;
    std::int8_t zp;
    std::uint64_t rb, c, dh, dw;
    std::function<void(LoweredFilterShape&)> change;
    std::string text;                 // "ok" or the error
    std::vector<std::uint8_t> first;  // the run's first bytes when "ok"
  };
  const auto none = [](LoweredFilterShape&) {};
  // Extra positions at the end of an axis are cut and absent ones filled with the zero point.
  // Width values 1, 2, 3 in a slice of 2 leave 1, 2, and a single filter in a batch of 2 at zero
  // point 4 gives 1, 4.
  const std::vector<Case> cases = {
      {"width cut to the slice width", {1, 1, 1, 3}, 0, 1, 1, 1, 2, none, "ok", {1, 2, 0}},
      {"width padded to the slice width", {1, 1, 1, 2}, 0, 1, 1, 1, 3, none, "ok", {1, 2, 0, 0}},
      {"batch cut to the register batch", {3, 1, 1, 1}, 0, 2, 1, 1, 1, none, "ok", {1, 2, 0}},
      {"batch padded with the zero point", {1, 1, 1, 1}, 4, 2, 1, 1, 1, none, "ok", {1, 4, 4}},
      {"channel partitioned without out slices",
       {1, 1, 1, 1},
       0,
       1,
       1,
       1,
       1,
       [](LoweredFilterShape& s) {
         s.filter_layout = FilterLayout::ChannelPartitioned;
         s.reg_slice_out_slices = 0;
       },
       "attempt to divide by zero",
       {}},
  };
  for (const Case& k : cases) {
    LoweredFilterShape s = filter_target(k.rb, k.c, k.dh, k.dw, 1, 1);
    // Applied after the target is complete, so the map still fits the unchanged fields and the
    // error comes from the changed ones.
    k.change(s);
    const auto [n, c, h, w] = k.nchw;
    std::vector<std::int8_t> data(n * c * h * w);
    std::iota(data.begin(), data.end(), std::int8_t{1});
    Tensor t = tensor_of(TensorShape(LabeledShape::from_nchw_array(k.nchw)),
                         *ElementType::int8_from_scale(k.zp, 1.0), data);
    ASSERT_EQ(error_of(t.lower_filter(s)), k.text) << k.name;
    if (k.text != "ok") continue;
    const auto bytes = bytes_of(t);
    // Keeps the iterator range below inside the buffer. The full length depends on the fetch width
    // of the preset, so only the beginning is compared.
    ASSERT_GE(bytes.size(), k.first.size()) << k.name;
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + k.first.size()), k.first)
        << k.name;
  }
  // Three groups into GroupOuter 4: group g's filter at GroupOuter g, the
  // fourth group all zero point.
  LoweredFilterShape s = filter_target(1, 1, 1, 1, 1, 1);
  // The target is made for a single group and then patched, so the batch of 1 already counts
  // filters per group.
  s.original_groups = 3;
  s.axis_size_map[Axis::GroupOuter] = 4;
  Tensor g = tensor_of(TensorShape(LabeledShape::from_nchw_array({3, 1, 1, 1})),
                       *ElementType::int8_from_scale(6, 1.0), std::vector<std::int8_t>{1, 2, 3});
  ASSERT_EQ(error_of(g.lower_filter(s)), "ok");
  const std::uint64_t f = npu_config::global_config().aligned_fetch_network_width();
  const auto bytes = bytes_of(g);
  // Two HeightOuter rows x 4 groups x one fetch row of f bytes.
  ASSERT_EQ(bytes.size(), 2 * 4 * f);
  // Each group has a run of one value, which lands in the first fetch row and so in HeightOuter 0.
  // Group 2 has its 3 at byte 2 f; everything else is the zero point 6.
  for (std::uint64_t ho = 0; ho < 2; ++ho)
    for (std::uint64_t go = 0; go < 4; ++go)
      for (std::uint64_t x = 0; x < f; ++x)
        EXPECT_EQ(bytes[(ho * 4 + go) * f + x], ho == 0 && go < 3 && x == 0 ? go + 1 : 6)
            << ho << " " << go << " " << x;
  // Bool filters are not lowered, with or without dilation.
  for (std::uint64_t d : {1, 2}) {
    Tensor b = tensor_of(TensorShape(LabeledShape::from_nchw_array({1, 1, 1, 1})),
                         ElementType::boolean(), std::vector<std::uint8_t>{1});
    EXPECT_EQ(error_of(b.lower_filter(filter_target(1, 1, 1, 1, d, 1))), "not implemented") << d;
  }
  // Without a W axis the input is refused, even though its single value would fill the 1 x 1
  // kernel.
  Tensor three = tensor_of(
      TensorShape(lowering::labeled({{Axis::Batch, 1}, {Axis::Channel, 1}, {Axis::Height, 1}})),
      ElementType::float32(), floats(1));
  EXPECT_EQ(error_of(three.lower_filter(filter_target(1, 1, 1, 1, 1, 1))),
            "filter shape([NxCxH] 1x1x1) should hold exactly the axes N, C, H and W");
}

// An unpacked batch-partitioned filter for pack_lowered_filter: b filters,
// dco x ci channels, 1 x 1, into wo WidthOuter rows of HeightOuter 2.
LoweredFilterShape packing_target(std::uint64_t b, std::uint64_t ci, std::uint64_t wo,
                                  std::uint64_t d) {
  // The map is first computed for a target without a diagonal, then WidthOuter is replaced. The
  // caller therefore picks wo so that 2 * wo fetch rows hold the packed run.
  LoweredFilterShape s = filter_target(b, ci, 1, 1, 1, 1);
  s.reg_slice_out_slice_diag_broadcasted = d;
  s.axis_size_map[Axis::WidthOuter] = wo;
  return s;
}

TEST(LowerFilter, PackingDealsTheRunIntoFetchRows) {
  // Fetch rows of 2 elements.
  npu_config::Config narrow = *npu_config::Config::from_name("tamrel");
  narrow.fetch_network_width = 2;
  narrow.sram_access_width = 1;
  // Must be in force before the cases are built, because packing_target() takes its Width from the
  // global configuration.
  npu_config::ScopedGlobalConfig scope(narrow);
  const ElementType q = *ElementType::int8_from_scale(-3, 1.0);
  // bytes_of() returns unsigned bytes, so the zero point -3 appears as 253.
  const auto pad = static_cast<std::uint8_t>(-3);
  struct Case {
    const char* name;
    LoweredFilterShape target;
    std::vector<std::int8_t> values;
    std::string text;
    std::vector<std::uint8_t> bytes;
  };
  // The five values make the fetch rows (10, 11), (12, 13), (14, pad) and (pad, pad). Rows 0 and 2
  // go to HeightOuter 0, rows 1 and 3 to HeightOuter 1. In the refused diagonal rows, 4 / 2 = 2
  // channels and 8 / 2 = 4 filters remain where one of the two must be 1, and 6 channels do not
  // divide by 4.
  const std::vector<Case> cases = {
      // A run of 5 into W' 8 over HeightOuter 2: row r to HeightOuter r mod
      // 2, the tail padded with the zero point.
      {"five values",
       packing_target(5, 1, 2, 1),
       {10, 11, 12, 13, 14},
       "ok",
       {10, 11, 14, pad, 12, 13, pad, pad}},
      {"diagonal 0 as 1",
       packing_target(5, 1, 2, 0),
       {10, 11, 12, 13, 14},
       "ok",
       {10, 11, 14, pad, 12, 13, pad, pad}},
      // Diagonal 2 of 2 filters of 2 channels: one value kept.
      {"one channel and one filter left",
       packing_target(2, 2, 1, 2),
       {1, 2, 3, 4},
       "ok",
       {1, pad, pad, pad}},
      {"channels and filters both left",
       packing_target(8, 4, 1, 2),
       std::vector<std::int8_t>(32, 1),
       "c:2 or n:4 should be 1",
       {}},
      {"channels not divided by the diagonal",
       packing_target(4, 6, 1, 4),
       std::vector<std::int8_t>(24, 1),
       "dpe slice volume (6) is not a multiple of the broadcast factor (4)",
       {}},
  };
  for (const Case& k : cases) {
    const LoweredFilterShape& s = k.target;
    // The input is in the unpacked shape that the record describes, with its broadcasts marked.
    // Diagonals 0 and 1 both count as none, so the mark needs at least 2.
    Tensor t = tensor_of(TensorShape(LabeledShape(s.original_shape(), s.hw_broadcasted,
                                                  s.reg_slice_out_slice_diag_broadcasted >= 2)),
                         q, k.values);
    ASSERT_EQ(error_of(t.pack_lowered_filter(s)), k.text) << k.name;
    if (k.text != "ok") continue;
    EXPECT_EQ(bytes_of(t), k.bytes) << k.name;
    // The lowered axes and sizes; the record itself is installed by the lowering.
    EXPECT_EQ(t.shape().axis_size_map(), s.axis_size_map) << k.name;
  }
}

TEST(LowerFilter, UnloweringCutsAndRefusesTargets) {
  Preset tamrel("tamrel");
  // Returns a copy of the labeled shape. The TensorShape it is taken from is a temporary, so a
  // pointer into it must not outlive the statement.
  const auto nchw = [](std::uint64_t n, std::uint64_t c) {
    return *TensorShape(LabeledShape::from_nchw_array({n, c, 1, 1})).as_labeled().value();
  };
  // Four filters of two channels.
  Tensor lowered = tensor_of(TensorShape(LabeledShape::from_nchw_array({4, 2, 1, 1})),
                             ElementType::float32(), floats(8));
  ASSERT_EQ(error_of(lowered.lower_filter(filter_target(4, 2, 1, 1, 1, 1))), "ok");
  struct Case {
    const char* name;
    LabeledShape target;
    std::string text;
    std::vector<float> values;
  };
  // Filter n holds 2 n + 1 and 2 n + 2, so cutting to two filters leaves 1 to 4. The N, H, W, C
  // target expects the same sequence, because with H and W of 1 both orders list the elements
  // alike.
  const std::vector<Case> cases = {
      {"fewer filters keep the first", nchw(2, 2), "ok", {1, 2, 3, 4}},
      {"more filters than stored",
       nchw(5, 2),
       "sliced size must be smaller or equal to original size",
       {}},
      {"no Width axis",
       LabeledShape(
           AxisSizeMap::from_pairs({{Axis::Batch, 4}, {Axis::Channel, 2}, {Axis::Height, 1}}),
           false, false),
       "axis W does not exist.",
       {}},
      {"another axis order",
       *TensorShape(LabeledShape::from_nhwc_array({4, 1, 1, 2})).as_labeled().value(), "ok",
       floats(8)},
  };
  for (const Case& k : cases) {
    // unlower_filter replaces the tensor's shape and data, so each case starts from a new copy of
    // the lowered filter.
    Tensor t = lowered;
    ASSERT_EQ(error_of(t.unlower_filter(k.target, true)), k.text) << k.name;
    if (k.text != "ok") continue;
    EXPECT_EQ(values(t), k.values) << k.name;
    EXPECT_EQ(t.shape(), TensorShape(k.target)) << k.name;
  }
  // Diagonal 2 on Int8 with zero point 3: the stored value comes back on the
  // diagonal, the zero point off it.
  Tensor d = tensor_of(TensorShape(LabeledShape::from_nchw_array({2, 2, 1, 1})),
                       *ElementType::int8_from_scale(3, 1.0), std::vector<std::int8_t>{7, 3, 3, 8});
  LoweredFilterShape diagonal = filter_target(2, 2, 1, 1, 1, 1);
  diagonal.reg_slice_out_slice_diag_broadcasted = 2;
  ASSERT_EQ(error_of(d.lower_filter(diagonal)), "ok");
  ASSERT_EQ(error_of(d.unlower_filter(nchw(2, 2), true)), "ok");
  // The source diagonal was 7 and 8, but one value is stored for it, so 7 comes back in both
  // places. The round trip is exact only when the diagonal values are equal.
  EXPECT_EQ(bytes_of(d), (std::vector<std::uint8_t>{7, 3, 3, 7}));
  // A lowered record whose diagonal leaves both channels and filters.
  LoweredFilterShape both = filter_target(8, 4, 1, 1, 1, 1);
  both.reg_slice_out_slice_diag_broadcasted = 2;
  // Built directly from the record with a buffer of its aligned volume, so that the read-back is
  // tested without a lowering before it. The counts left by the diagonal are 4 / 2 channels and 8
  // / 2 filters.
  Tensor zeros = tensor_of(TensorShape(both), ElementType::float32(),
                           std::vector<float>(TensorShape(both).aligned_volume(), 0.0F));
  EXPECT_EQ(error_of(zeros.unlower_filter(nchw(8, 4), true)), "c:2 or n:4 should be 1");
}

TEST(LowerFilter, RefusalsAndDilation) {
  Preset tamrel("tamrel");
  // Width dilation 2 of a width-3 filter: values at 0, 2, 4.
  Tensor d = tensor_of(TensorShape(LabeledShape::from_nchw_array({1, 1, 1, 3})),
                       *ElementType::int8_from_scale(5, 1.0), std::vector<std::int8_t>{1, 2, 3});
  // The gaps are filled with the zero point 5, also behind the last value, so the width becomes 3
  // * 2 = 6.
  ASSERT_EQ(error_of(d.dilate_filter_width(2)), "ok");
  EXPECT_EQ(bytes_of(d), (std::vector<std::uint8_t>{1, 5, 2, 5, 3, 5}));
  // Takes the original width first, then the dilation: positions 0, 2 and 4 are kept and the fill
  // is dropped.
  ASSERT_EQ(error_of(d.undilate_filter_width(3, 2)), "ok");
  EXPECT_EQ(bytes_of(d), (std::vector<std::uint8_t>{1, 2, 3}));

  LoweredFilterShape s = filter_target(8, 4, 3, 3, 1, 1);
  s.original_groups_join = 2;
  s.original_groups_fork = 2;
  s.dpe_slice_channel_outer = 2;
  s.axis_size_map[Axis::ChannelOuter] = 2;
  Tensor t = tensor_of(TensorShape(LabeledShape::from_nchw_array({8, 4, 3, 3})),
                       ElementType::float32(), floats(288));
  // Join and fork groups exclude each other: at least one of the two counts must be 1. Each works
  // alone in the round trips above.
  EXPECT_EQ(error_of(t.lower_filter(s)),
            "group_join_partitions(2) == 1 || group_fork_partitions(2) == 1");
  // A new target also resets the join and fork counts, which would otherwise be refused first.
  s = filter_target(8, 4, 3, 3, 1, 3);
  EXPECT_EQ(error_of(t.lower_filter(s)), "filters per group: 8 is not a multiple of 3");
  s = filter_target(8, 4, 3, 3, 1, 1);
  // Height-width and diagonal broadcast together. The check asks only for a failure and leaves the
  // text open.
  s.hw_broadcasted = true;
  s.reg_slice_out_slice_diag_broadcasted = 2;
  EXPECT_FALSE(t.pack_lowered_filter(s));
  Tensor labeled = t;
  // The text names the labeled 8x4x3x3 shape, so the refused calls before it did not change the
  // shape of t.
  EXPECT_TRUE(
      error_of(
          labeled.unlower_filter(
              *TensorShape(LabeledShape::from_nchw_array({8, 4, 3, 3})).as_labeled().value(), true))
          .starts_with("tensor shape([NxCxHxW] 8x4x3x3) should be a lowered filter."));
}

}  // namespace
}  // namespace npu_ir_common
