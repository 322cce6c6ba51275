// The eleven shape kinds and the tensor shape on the wire: hand-built byte
// strings, encoded sizes, records whose every field differs, cut encodings
// and the printed forms of decoded shapes.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/tests/codec/testing.h"
#include "npu-ir/tests/wire/wire_bytes.h"

namespace npu_ir::codec {
namespace {

using namespace npu_ir_common;
using namespace wire_test;
using testing::error_of;
using testing::expect_prefixes_fail;
using testing::to_hex;

// Encodes `value`, checks the bytes, decodes them back and checks the value
// and its printed form, and that every cut encoding fails.
template <typename T>
void expect_wire_form(const T& value, const Bytes& bytes) {
  // Both sides are turned into hex text so that a mismatch can be read in the failure message.
  EXPECT_EQ(to_hex(encode(value)), to_hex(bytes));
  auto decoded = decode<T>(bytes);
  // A fatal assertion returns from this helper only, before the result is dereferenced; the
  // calling test goes on with its next check.
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_TRUE(*decoded == value);
  EXPECT_EQ(debug_string(*decoded), npu_utils::debug(value));
  // The second argument selects the alternate form, which must match debug_alt as the plain one
  // matches debug.
  EXPECT_EQ(debug_string(*decoded, true), npu_utils::debug_alt(value));
  expect_prefixes_fail<T>(bytes);
}

// N=2, C=3 as map bytes.
Bytes nc_map_bytes() {
  // Batch has index 3 and Channel index 2, yet Batch comes first: entries are not written in
  // ascending index order. A reordering of the map would break every expectation built on these
  // bytes.
  return cat(u64(2), u32(3), u64(2), u32(2), u64(3));
}
AxisSizeMap nc_map() {
  return AxisSizeMap::from_pairs({{Axis::Batch, 2}, {Axis::Channel, 3}});
}

TEST(ShapeWire, LabeledShape) {
  const LabeledShape s{nc_map(), true, false};
  // The two flags differ, so exchanging them changes the bytes.
  expect_wire_form(s, cat(nc_map_bytes(), u8(1), u8(0)));
  // Inside a TensorShape the same record follows a 4-byte kind index, here 0. The other kinds are
  // tested in both forms in the same way.
  expect_wire_form(TensorShape(s), cat(u32(0), nc_map_bytes(), u8(1), u8(0)));
  EXPECT_EQ(error_of<LabeledShape>(cat(nc_map_bytes(), u8(0), u8(2))),
            "invalid u8 while decoding bool, expected 0 or 1, found 2");
}

TEST(ShapeWire, LoweredActivationShape) {
  const auto s = LoweredActivationShape::from_fields(nc_map(), 1, 32);
  expect_wire_form(s, cat(nc_map_bytes(), u64(1), u64(32)));
  expect_wire_form(TensorShape(s), cat(u32(1), nc_map_bytes(), u64(1), u64(32)));
  // Every axis a partition is still a record the queries can index.
  expect_wire_form(LoweredActivationShape::from_fields(nc_map(), 2, 1),
                   cat(nc_map_bytes(), u64(2), u64(1)));
}

// The queries of a lowered activation index its map at partition_ndim and
// divide by the alignment: records they cannot answer are refused.
TEST(ShapeWire, LoweredActivationShapeWithoutItsStructureIsRefused) {
  // An empty map with partition count 0 and a valid alignment, so only the missing axis can be the
  // cause of the error.
  EXPECT_EQ(error_of<LoweredActivationShape>(cat(u64(0), u64(0), u64(32))),
            "invalid value: integer `0`, expected a lowered activation shape with at least one "
            "axis");
  EXPECT_EQ(error_of<LoweredActivationShape>(cat(nc_map_bytes(), u64(1), u64(0))),
            "invalid value: integer `0`, expected a non-zero last_dim_alignment");
  // The map has two axes, so 2 partitions are accepted above and 3 are refused. Decoding through
  // TensorShape shows that the check also applies to a nested record.
  EXPECT_EQ(error_of<TensorShape>(cat(u32(1), nc_map_bytes(), u64(3), u64(32))),
            "invalid value: integer `3`, expected a partition count of at most 2");
}

TEST(ShapeWire, LoweredFilterShapeEveryFieldDiffers) {
  // Each number equals the field's place in the record: the map is 1, the layout 2, the sizes 3 to
  // 14, the four flags 15 to 18 and the last two fields 19 and 20. A wrong number in a failure
  // thus tells which field was misplaced.
  LoweredFilterShape s;
  s.axis_size_map = nc_map();
  s.filter_layout = FilterLayout::ChannelPartitioned;
  s.reg_slices = 3;
  s.reg_slice_out_slices = 4;
  s.reg_slice_out_slice_batch = 5;
  s.dpe_slice_original_batch = 6;
  s.dpe_slice_channel_outer = 7;
  s.dpe_slice_channel_inner = 8;
  s.dpe_slice_height = 9;
  s.dpe_slice_width = 10;
  s.width_dilation = 11;
  s.original_groups = 12;
  s.original_groups_join = 13;
  s.original_groups_fork = 14;
  // Neighbouring flags have opposite values, so exchanging two adjacent ones is visible.
  s.hw_broadcasted = true;
  s.dp_channel_last = false;
  s.batch_last = true;
  s.height_reuse = false;
  s.last_dim_packer_inner_size = 19;
  s.reg_slice_out_slice_diag_broadcasted = 20;
  Bytes tail = u32(1);
  for (std::uint64_t v = 3; v <= 14; ++v) tail = cat(tail, u64(v));
  tail = cat(tail, u8(1), u8(0), u8(1), u8(0), u64(19), u64(20));
  // Checks the hand-built bytes themselves: 4 + 12 * 8 + 4 + 2 * 8 = 120.
  ASSERT_EQ(tail.size(), 120u);
  expect_wire_form(s, cat(nc_map_bytes(), tail));
  expect_wire_form(TensorShape(s), cat(u32(2), nc_map_bytes(), tail));
  // The input ends right after the layout index, yet the error names the index and not the end of
  // input: the index is checked before the rest is read.
  EXPECT_EQ(error_of<LoweredFilterShape>(cat(nc_map_bytes(), u32(2))),
            "invalid value: integer `2`, expected variant index 0 <= i < 2");
}

TEST(ShapeWire, LoweredBiasAndTableShapes) {
  const LoweredBiasShape b{nc_map(), 4, 5, 6, true};
  expect_wire_form(b, cat(nc_map_bytes(), u64(4), u64(5), u64(6), u8(1)));
  expect_wire_form(TensorShape(b), cat(u32(3), nc_map_bytes(), u64(4), u64(5), u64(6), u8(1)));
  const LoweredTableShape t{nc_map()};
  // A table shape is nothing but its map, so no bytes follow the entries.
  expect_wire_form(t, nc_map_bytes());
  expect_wire_form(TensorShape(t), cat(u32(4), nc_map_bytes()));
}

TEST(ShapeWire, UnlabeledAndDynamicShapes) {
  expect_wire_form(TensorShape(UnlabeledShape{{1, 224}}), cat(u32(5), u64(2), u64(1), u64(224)));
  // Kind 6, variant 0, ndim 4.
  const Bytes undetermined = cat(u32(6), u32(0), u64(4));
  EXPECT_EQ(decode<TensorShape>(undetermined), TensorShape(DynamicShape::undetermined(4)));
  expect_wire_form(TensorShape(DynamicShape::undetermined(4)), undetermined);
  // A determined shape has a count and that many sizes, while an undetermined one has only its
  // rank. The variant index decides how the next u64 is read.
  expect_wire_form(TensorShape(DynamicShape::determined({1, 3})),
                   cat(u32(6), u32(1), u64(2), u64(1), u64(3)));
  EXPECT_EQ(debug_string(*decode<DynamicShape>(cat(u32(0), u64(4)))), "Undetermined { ndim: 4 }");
  // An undetermined rank no axis position could name is refused.
  expect_wire_form(DynamicShape::undetermined(256), cat(u32(0), u64(256)));
  // Rank 256 has positions 0 to 255, the full range of a u8; 257 is the first rank refused.
  EXPECT_EQ(error_of<DynamicShape>(cat(u32(0), u64(257))),
            "invalid value: integer `257`, expected a rank of at most 256");
  // The kind index 6 is valid here; the error comes from the inner variant index and gives that
  // index's own range.
  EXPECT_EQ(error_of<TensorShape>(cat(u32(6), u32(2))),
            "invalid value: integer `2`, expected variant index 0 <= i < 2");
}

TEST(ShapeWire, ProjectionPutsTheTagLastAndTheBaseAfterTheAxes) {
  const Projection p(StridedShape(
      {{AxisTag::label("H"), 4, 8}, {AxisTag::label_stride(AxisTagLabel::fixed("W"), 2), 8, 1}},
      16));
  // Each axis is size, stride, tag, whereas a StridedShape writes tag, size, stride. A projection
  // wraps a StridedShape but cannot share its axis encoding.
  const Bytes bytes = cat(u64(2), u64(4), u64(8), tag_label("H"), u64(8), u64(1),
                          tag_label_stride("W", 2), u64(16));
  expect_wire_form(p, bytes);
  EXPECT_EQ(debug_string(p), p.strided.compact_text());
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(debug_string(p).rfind("base: 16", 0), 0u) << debug_string(p);

  const ProjectionShape ps(p.strided, StridedShape({{AxisTag::none(), 3, -1}}, 0), StridedShape(),
                           32);
  // Three projections in a row, then the u64 32. The second has one untagged axis with stride -1
  // and base 0; the third is empty, which still takes a zero count and a zero base.
  const Bytes ps_bytes =
      cat(bytes, u64(1), u64(3), i64(-1), tag_none(), u64(0), u64(0), u64(0), u64(32));
  expect_wire_form(ps, ps_bytes);
  expect_wire_form(TensorShape(ps), cat(u32(7), ps_bytes));
}

TEST(ShapeWire, BufferTaggedAndStridedShapes) {
  const AxisTagSize h{AxisTag::label("H"), 4};
  const AxisTagSize w{AxisTag::label("W"), 8};
  const AxisTagSize c{AxisTag::label("C"), 32};
  const Bytes hb = cat(tag_label("H"), u64(4));
  const Bytes wb = cat(tag_label("W"), u64(8));
  const Bytes cb = cat(tag_label("C"), u64(32));

  // The lists have lengths 1, 2 and 1, and H occurs in two of them, so an axis that moved to a
  // neighbouring list would change the counts.
  const BufferShape b({h}, {w, h}, {c}, 16);
  const Bytes b_bytes = cat(u64(1), hb, u64(2), wb, hb, u64(1), cb, u64(16));
  expect_wire_form(b, b_bytes);
  expect_wire_form(TensorShape(b), cat(u32(8), b_bytes));

  expect_wire_form(TensorShape(TaggedShape({w, c})), cat(u32(9), u64(2), wb, cb));

  // Negative strides and bases take the same 8 bytes as sizes, in two's complement.
  const StridedShape st({{AxisTag::label("H"), 4, -8}, {AxisTag::none(), 8, 1}}, -3);
  const Bytes st_bytes =
      cat(u64(2), tag_label("H"), u64(4), i64(-8), tag_none(), u64(8), u64(1), i64(-3));
  expect_wire_form(st, st_bytes);
  expect_wire_form(TensorShape(st), cat(u32(10), st_bytes));
}

TEST(ShapeWire, KindIndexAndEncodedSizes) {
  EXPECT_EQ(error_of<TensorShape>(u32(11)),
            "invalid value: integer `11`, expected variant index 0 <= i < 11");
  // Empty shapes of every kind: the index and the fixed part of the record.
  struct Case {
    TensorShape shape;
    std::size_t size;
  };
  // The position of a row is also its expected kind index, so rows must stay in kind order. Each
  // size starts with 4 bytes of kind index; 8 more are usually a list count. The lowered
  // activation cannot be empty, so it uses the two-axis map: 24 bytes of entries and 16 for its
  // two numbers.
  const std::vector<Case> cases = {
      {LabeledShape{}, 4 + 8 + 2},
      {LoweredActivationShape::from_fields(nc_map(), 0, 1), 4 + 8 + 24 + 16},
      {LoweredFilterShape{}, 4 + 8 + 120},
      {LoweredBiasShape{}, 4 + 8 + 25},
      {LoweredTableShape{}, 4 + 8},
      {UnlabeledShape{}, 4 + 8},
      {DynamicShape::undetermined(0), 4 + 4 + 8},
      {ProjectionShape{}, 4 + 3 * 16 + 8},
      {BufferShape{}, 4 + 3 * 8 + 8},
      {TaggedShape{}, 4 + 8},
      {StridedShape{}, 4 + 8 + 8},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Bytes bytes = encode(cases[i].shape);
    EXPECT_EQ(bytes.size(), cases[i].size) << i;
    // The first four bytes must be the kind index alone, which ties the numbering to the row.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), u32(i));
    EXPECT_EQ(decode<TensorShape>(bytes), cases[i].shape) << i;
  }
}

}  // namespace
}  // namespace npu_ir::codec
