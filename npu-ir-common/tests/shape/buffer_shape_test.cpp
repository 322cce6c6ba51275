/*
 * Checks the buffer layout, which splits axes into partitioning, in-slice and tail lists with a
 * tail alignment, and the projection layout, which adds a stride to each axis. Most cases build a
 * small shape, run one operation and compare sizes, strides or error text with values worked out
 * by hand. The buffer tests cover volumes, edits, conversions and index offsets; the projection
 * tests cover splitting, tiling and lowering. Tests that depend on the slice count install a
 * scoped global configuration first, because some checks and printed forms read it.
 */
#include "npu-ir-common/src/shape/buffer_shape.h"

#include <gtest/gtest.h>

#include "npu-config/src/global_config.h"
#include "npu-ir-common/src/shape/labeled_shape.h"
#include "npu-ir-common/src/shape/lowered_activation.h"
#include "npu-ir-common/src/shape/projection_shape.h"
#include "npu-ir-common/tests/shape/test_support.h"

namespace npu_ir_common {
namespace {

using testing::entry;
using testing::ls;
using testing::stop_text;
using testing::tagged;

// Gives each size an empty tag, for cases where only the sizes matter.
std::vector<AxisTagSize> untagged(std::vector<std::uint64_t> sizes) {
  std::vector<AxisTagSize> out;
  for (auto s : sizes) out.push_back({AxisTag::none(), s});
  return out;
}

// Goes through the constructor, which accepts a partitioning volume that create would refuse. That
// lets the tests hold such shapes and run the check on them separately.
BufferShape shape(std::vector<std::uint64_t> p, std::vector<std::uint64_t> i,
                  std::vector<std::uint64_t> t, std::uint64_t a) {
  return BufferShape(untagged(p), untagged(i), untagged(t), a);
}

std::vector<std::int64_t> strides_of(const StridedShape& s) {
  std::vector<std::int64_t> out;
  for (const auto& a : s.axes()) out.push_back(a.stride);
  return out;
}
using Strides = std::vector<std::int64_t>;

// The rows fit a rule that rounds the partitioning size up to a power of two and then asks for
// equality with the slice count. For 4 slices, 3 counts as 4 and passes, 5 counts as 8 and fails,
// and 2 fails. An empty list counts as 1, so it suits a single slice only.
TEST(BufferShape, PartitioningCheck) {
  struct Case {
    std::vector<std::uint64_t> partitioning;
    std::uint64_t num_slices;
    bool ok;
  };
  for (const auto& c : std::vector<Case>{{{2, 2}, 4, true},
                                         {{4}, 4, true},
                                         {{3}, 4, true},
                                         {{3, 1}, 4, true},
                                         {{2}, 4, false},
                                         {{5}, 4, false},
                                         {{}, 4, false},
                                         {{}, 1, true}}) {
    auto r = shape(c.partitioning, {}, {}, 0).check_partitioning_volume(c.num_slices);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!r) {
      EXPECT_EQ(r.error().message(), "invalid partitioning shape volume");
    }
  }
}

TEST(BufferShape, PartitioningCheckReadsTheChipConfiguration) {
  npu_config::Config config;
  config.num_slices = 4;
  // Without an argument the check takes its slice count from the global configuration, so the
  // scope must be alive before the calls below.
  npu_config::ScopedGlobalConfig scope(config);
  EXPECT_TRUE(shape({3}, {}, {}, 0).check_partitioning_volume().has_value());
  // The same check runs inside create. The error carries two texts: to_string gives the shape that
  // was refused, and message gives the reason.
  auto r = BufferShape::create(untagged({2}), {}, untagged({3}), 8);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(),
            "partitioning_shape: [None=2], in_slice_shape: [], tail_shape: [None=3], "
            "tail_shape_alignment: 8");
  EXPECT_EQ(r.error().message(), "invalid partitioning shape volume");
}

TEST(BufferShape, Volumes) {
  // The plain volume is 3 * 1 * 4 * 15 = 180. The tail of 15 is padded to 32, so a slice holds 4 *
  // 32 = 128, and the partitioning size 3 counts as 4 slices, giving 512.
  BufferShape s = shape({3, 1}, {4}, {3, 5}, 32);
  EXPECT_EQ(s.volume(), 180u);
  EXPECT_EQ(s.aligned_volume(), 512u);
  EXPECT_EQ(s.slice_volume(), 128u);
  // Alignment 0 means no tail padding, but the partitioning is still rounded up: 4 * 4 * 15 = 240.
  EXPECT_EQ(shape({3, 1}, {4}, {3, 5}, 0).aligned_volume(), 240u);
  EXPECT_EQ(shape({}, {}, {3, 5}, 8).aligned_tail_volume(), 16u);
  EXPECT_EQ(shape({}, {}, {3, 5}, 0).aligned_tail_volume(), 15u);
  // An empty tail has volume 1, not 0, so it still fills one whole alignment unit.
  EXPECT_EQ(shape({}, {}, {}, 32).aligned_tail_volume(), 32u);
  EXPECT_EQ(shape({}, {}, {}, 0).aligned_tail_volume(), 1u);
  // The tail of 15 becomes 16, a slice is 2 * 16 = 32, and four slices make 128. The byte sizes
  // below start from these 128 elements.
  BufferShape q = shape({3}, {2}, {3, 5}, 8);
  EXPECT_EQ(q.slice_volume(), 32u);
  EXPECT_EQ(q.aligned_volume(), 128u);
  EXPECT_TRUE(q.has_tail_padding());
  // Alignment 0 is accepted by the volume functions but stops this one, which needs the remainder
  // of tail volume by alignment.
  EXPECT_EQ(stop_text([&] { (void)shape({}, {}, {3}, 0).has_tail_padding(); }),
            "attempt to calculate the remainder with a divisor of zero");
  // Bytes of the aligned volume: packed Int4 pairs share a byte.
  const struct {
    ElementKind kind;
    std::uint64_t bytes;
  } sizes[] = {{ElementKind::Float32, 512},
               {ElementKind::Int4, 64},
               {ElementKind::Int8, 128},
               {ElementKind::Float64, 1024}};
  for (const auto& row : sizes) {
    // A quantized kind is built with a parameter list; one range with no axes covers the whole
    // tensor.
    const ElementType type = is_quantized_kind(row.kind)
                                 ? ElementType(row.kind, QuantizationInfo{{{-1.0, 1.0}}, {}})
                                 : ElementType(row.kind);
    EXPECT_EQ(q.size_in_bytes(type), row.bytes) << static_cast<int>(row.kind);
  }
  // Seven half-byte elements need 3.5 bytes, which rounds up to 4.
  EXPECT_EQ(shape({}, {}, {7}, 0)
                .size_in_bytes(ElementType(ElementKind::Int4, QuantizationInfo{{{-1.0, 1.0}}, {}})),
            4u);
  // 2^62 elements of 4 bytes make 2^64, one past the 64-bit range, so the checked form returns no
  // value.
  EXPECT_EQ(shape({}, {}, {std::uint64_t{1} << 62}, 0)
                .checked_size_in_bytes(ElementType(ElementKind::Float32)),
            std::nullopt);
}

TEST(BufferShape, BufferProjectionAndFlatStrides) {
  // The tail of 5 is padded to 8, which is the in-slice stride, and a slice holds 4 * 8 = 32. The
  // inner partitioning axis of 3 takes up 4 slices, so the outer one has stride 4 * 32 = 128.
  BufferShape s = shape({2, 3}, {4}, {5}, 8);
  ProjectionShape p = s.into_buffer_projection();
  EXPECT_EQ(strides_of(p.partitioning_shape()), (Strides{128, 32}));
  EXPECT_EQ(strides_of(p.in_slice_shape()), (Strides{8}));
  EXPECT_EQ(strides_of(p.tail_shape()), (Strides{1}));
  // The flat form pads the tail but does not round the partitioning, so the outer stride is 3 * 32
  // = 96, unlike the 128 of the projection and of strided_layout.
  EXPECT_EQ(strides_of(s.to_strided_shape()), (Strides{96, 32, 8, 1}));
  EXPECT_EQ(s.strided_layout(), (StridedLayout{{2, 3, 4, 5}, {128, 32, 8, 1}, 0}));
  EXPECT_EQ(strides_of(s.slice_strided_shape()), (Strides{8, 1}));
  EXPECT_EQ(strides_of(s.in_slice_strided_shape()), (Strides{8}));
  // With alignment 0 the tail has no padded size to build strides from, so the projection stops.
  EXPECT_EQ(stop_text([&] { (void)shape({}, {}, {1}, 0).into_buffer_projection(); }),
            "assertion failed: tail_shape_alignment != 0");
}

TEST(BufferShape, AlignmentEdits) {
  // A tail of 6 pads to 8 under alignment 4 and also under 8, so the first edit keeps the 2
  // padding elements. Alignment 16 would need 10, which is reported as an error.
  BufferShape s = shape({}, {}, {6}, 4);
  ASSERT_TRUE(s.update_tail_shape_alignment(8).has_value());
  EXPECT_EQ(s.tail_shape_alignment(), 8u);
  auto r = s.update_tail_shape_alignment(16);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "the number of tail padding has been changed");
  // The new alignment stays in place after the error, so a failed call does not mean an unchanged
  // shape.
  EXPECT_EQ(s.tail_shape_alignment(), 16u);

  // Flattening takes the padded volume, 3 * 5 = 15 raised to 16. Two merged axes lose their tags,
  // a single axis keeps its own, and an empty tail becomes one untagged axis of size 1.
  BufferShape two({}, {}, {tagged("H", 3), tagged("W", 5)}, 8);
  two.flatten_tail();
  EXPECT_EQ(two.tail_shape(), (std::vector<AxisTagSize>{{AxisTag::none(), 16}}));
  BufferShape one({}, {}, {tagged("W", 15)}, 8);
  EXPECT_EQ(one.with_flattened_tail().tail_shape(), (std::vector<AxisTagSize>{tagged("W", 16)}));
  BufferShape none = shape({}, {}, {}, 0);
  none.flatten_tail();
  EXPECT_EQ(none.tail_shape(), untagged({1}));
}

// Scaling down divides both the last tail axis and the alignment by the factor. With a remainder
// allowed the axis rounds up, so 66 / 4 gives 17, while the alignment is 32 / 4 = 8. Factor 0 is
// refused before it can be used as a divisor.
TEST(BufferShape, ScalingTheTail) {
  struct Case {
    std::uint64_t alignment;
    std::vector<std::uint64_t> tail;
    std::uint64_t factor;
    bool allow_remainder;
    std::string error;  // empty: success
    std::uint64_t last = 0;
    std::uint64_t new_alignment = 0;
  };
  const std::vector<Case> cases = {
      {32, {64}, 4, false, "", 16, 8},
      {32, {66}, 4, false, "last_axis.size 66 should be multiple of scale factor 4"},
      {32, {66}, 4, true, "", 17, 8},
      {30, {64}, 4, false, "tail_shape_alignment 30 should be multiple of scale factor 4"},
      {32, {64}, 0, false, "scale factor should be positive"},
      {32, {}, 4, false, "tail shape axis should exist to scale down"},
  };
  for (const auto& c : cases) {
    BufferShape s = shape({}, {}, c.tail, c.alignment);
    // The copy proves that a refused scale changes nothing, neither the axis nor the alignment.
    const BufferShape before = s;
    auto r = s.scale_down_tail(c.factor, c.allow_remainder);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(s.tail_shape().back().size, c.last);
      EXPECT_EQ(s.tail_shape_alignment(), c.new_alignment);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
      EXPECT_EQ(s, before);
    }
  }
  // Scaling up an empty tail has no axis to multiply, so one tagged "last" with stride 1 is added
  // at the size of the factor. The alignment is multiplied too, 2 * 4 = 8.
  BufferShape up = shape({}, {}, {}, 2);
  up.scale_up_tail(4);
  EXPECT_EQ(up.tail_shape(), (std::vector<AxisTagSize>{{ls("last", 1), 4}}));
  EXPECT_EQ(up.tail_shape_alignment(), 8u);
}

TEST(BufferShape, RealignSlice) {
  // The tail of 32 is already a multiple of 8, so only the alignment changes.
  BufferShape s({}, {tagged("C", 64)}, {tagged("W", 32)}, 32);
  s.realign_slice(8);
  EXPECT_EQ(s.in_slice_shape(), (std::vector<AxisTagSize>{tagged("C", 64)}));
  EXPECT_EQ(s.tail_shape(), (std::vector<AxisTagSize>{tagged("W", 32)}));
  EXPECT_EQ(s.tail_shape_alignment(), 8u);

  // W=8 alone fills the requested 8, so the outer tail axis H moves to the end of the in-slice
  // list. The axis order and the alignment of 16 stay as they were.
  BufferShape r({}, {tagged("C", 4)}, {tagged("H", 2), tagged("W", 8)}, 16);
  r.rebalance_tail(8);
  EXPECT_EQ(r.in_slice_shape(), (std::vector<AxisTagSize>{tagged("C", 4), tagged("H", 2)}));
  EXPECT_EQ(r.tail_shape(), (std::vector<AxisTagSize>{tagged("W", 8)}));
  EXPECT_EQ(r.tail_shape_alignment(), 16u);
  EXPECT_EQ(stop_text([&] { r.rebalance_tail(0); }),
            "attempt to calculate the remainder with a divisor of zero");
}

TEST(BufferShape, LabelProjection) {
  // The strides come from the labels, not from memory. The H pieces keep their tag strides 4 and 1
  // and cover 3 * 4 = 12 positions, so W starts at stride 12.
  BufferShape s({}, {{ls("H", 4), 3}}, {{ls("H", 1), 4}, tagged("W", 5)}, 4);
  auto p = s.to_label_projection();
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(strides_of(p->to_strided_shape()), (Strides{4, 1, 12}));

  // A piece of H with stride 3 does not fit on top of an inner piece that already covers 4
  // positions, so the conversion is refused.
  BufferShape bad({}, {{ls("H", 3), 3}}, {{ls("H", 1), 4}, tagged("W", 5)}, 4);
  auto r = bad.to_label_projection();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "not supported shape conversion: " + to_string(bad));
  auto unlabeled = shape({}, {}, {3}, 4).to_label_projection();
  ASSERT_FALSE(unlabeled.has_value());
  EXPECT_EQ(unlabeled.error().message(), "all axis should be labeled");
}

TEST(BufferShape, IndexLayouts) {
  std::vector<AxisTagSize> source{tagged("H", 12)};
  // Index 7 splits by the divisors 4 and 1 into the digits 1 and 3. Without padding the offset is
  // 1 * 4 + 3 = 7. With alignment 8 the outer stride is 8, so it is 1 * 8 + 3 = 11.
  for (auto [alignment, stride, offset] :
       std::vector<std::tuple<std::uint64_t, std::int64_t, std::int64_t>>{{4, 4, 7}, {8, 8, 11}}) {
    BufferShape s({}, {{ls("H", 4), 3}}, {{ls("H", 1), 4}}, alignment);
    auto layouts = *s.index_layouts(source);
    ASSERT_EQ(layouts.size(), 1u);
    EXPECT_EQ(layouts[0].strides, (Strides{stride, 1}));
    EXPECT_EQ(layouts[0].divisors, (std::vector<std::uint64_t>{4, 1}));
    std::vector<std::uint64_t> index{7};
    EXPECT_EQ(index_layout_offset(layouts, index), offset);
  }
  // Each axis adds its digits times its strides; the lengths must pair up.
  const std::vector<AxisDecomposition> two = {{{8, 1}, {4, 1}}, {{100}, {1}}};
  const std::vector<std::uint64_t> at{11, 2};
  // Index 11 has the digits 2 and 3, and index 2 has the single digit 2, so the total is 16 + 3 +
  // 200 = 219.
  EXPECT_EQ(index_layout_offset(two, at), 2 * 8 + 3 * 1 + 2 * 100);
  const std::vector<std::uint64_t> one{11};
  EXPECT_EQ(stop_text([&] { (void)index_layout_offset(two, one); }),
            "assertion failed: `(left == right)`\n  left: `2`,\n right: `1`");
  // Two strides with only one divisor leave a digit undefined, so the mismatch stops the call.
  const std::vector<AxisDecomposition> unpaired = {{{8, 1}, {4}}};
  EXPECT_EQ(stop_text([&] { (void)index_layout_offset(unpaired, one); }),
            "assertion failed: `(left == right)`\n  left: `2`,\n right: `1`");
}

// A divisor is the product of the sizes of the pieces that come after it in the sorted order, so
// the order decides both lists. In the third case the untagged-stride piece of size 3 sorts last,
// which gives the piece before it the divisor 3. Strides still come from each piece's place in the
// buffer.
TEST(BufferShape, IndexLayoutPiecesAndTheirOrder) {
  const std::uint64_t big = std::uint64_t{1} << 40;
  struct Case {
    BufferShape shape;
    AxisTagSize source;
    Strides strides;
    std::vector<std::uint64_t> divisors;
  };
  const std::vector<Case> cases = {
      // The two halves of a window split carry one tag stride: the outer
      // half comes first.
      {BufferShape({}, {{ls("H/f", 1), 3}}, {{ls("H/w", 1), 4}}, 4),
       tagged("H", 6),
       {4, 1},
       {4, 1}},
      // A stride tag finds stride tags only; a label finds both, a piece
      // without a stride counting below every stride.
      {BufferShape({}, {tagged("H/o", 3)}, {{ls("H/i", 1), 4}}, 4), {ls("H", 1), 12}, {1}, {1}},
      {BufferShape({}, {tagged("H/o", 3)}, {{ls("H/i", 1), 4}}, 4),
       tagged("H", 12),
       {1, 4},
       {3, 1}},
      // No piece: the axis adds nothing to an offset.
      {BufferShape({}, {}, {tagged("W", 4)}, 4), tagged("H", 3), {}, {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto layouts = cases[i].shape.index_layouts(std::span(&cases[i].source, 1));
    ASSERT_TRUE(layouts) << i;
    EXPECT_EQ((*layouts)[0].strides, cases[i].strides) << i;
    EXPECT_EQ((*layouts)[0].divisors, cases[i].divisors) << i;
  }
  // A divisor of 0 or past 64 bits is refused, not divided by later.
  const std::vector<AxisTagSize> h{tagged("H", 2)};
  EXPECT_EQ(
      BufferShape({}, {{ls("H", 4), 3}}, {{ls("H", 1), 0}}, 4).index_layouts(h).error().message(),
      "attempt to divide by zero");
  // W=0 makes the tail volume 0, but the divisor of the outer H piece is still 2^40 * 2^40 = 2^80,
  // which does not fit in 64 bits.
  EXPECT_EQ(
      BufferShape({}, {{ls("H", 4), 2}}, {tagged("W", 0), {ls("H", 2), big}, {ls("H", 1), big}}, 4)
          .index_layouts(h)
          .error()
          .message(),
      "attempt to multiply with overflow");
}

TEST(BufferShape, AxisAccessAndRemoval) {
  // Axis positions run on through the three lists: N is 0, C is 1, W is 2 and H is 3. Lookups by
  // tag return the same numbering.
  BufferShape s({tagged("N", 2)}, {tagged("C", 3)}, {tagged("W", 4), tagged("H", 5)}, 0);
  EXPECT_EQ(s.ndim(), 4u);
  EXPECT_EQ(s.axis(2), tagged("W", 4));
  EXPECT_EQ(AxisTag::label("H").is_in_shape(s), 3u);
  EXPECT_EQ(s.axis_by_tag(AxisTag::label("Q")), nullptr);
  EXPECT_EQ(stop_text([&] { (void)s.axis(4); }),
            "axis index 4 out of range for a buffer shape of 4 axes");
  // Position 1 is C, the only in-slice axis, so that list becomes empty. Three axes remain, which
  // is why removing position 3 is then out of range.
  s.remove_axis(1);
  EXPECT_TRUE(s.in_slice_shape().empty());
  EXPECT_EQ(s.tail_shape().size(), 2u);
  EXPECT_EQ(stop_text([&] { s.remove_axis(3); }), "removal index out of range");
  EXPECT_EQ(s.without_unit_axes().ndim(), 3u);
  // Axes of size 0 are dropped along with those of size 1, so the in-slice list ends up empty
  // here.
  EXPECT_EQ(shape({1, 4}, {0}, {1}, 8).without_unit_axes(), shape({4}, {}, {}, 8));
}

TEST(BufferShape, PrintedForms) {
  BufferShape s({tagged("N", 2)}, {}, {{ls("W", 16), 14}}, 32);
  EXPECT_EQ(to_string(s),
            "partitioning_shape: [N=2], in_slice_shape: [], tail_shape: [W_16=14], "
            "tail_shape_alignment: 32");
  EXPECT_EQ(npu_utils::debug(BufferShape({}, {}, untagged({3}), 4)),
            "BufferShape { partitioning_shape: [], in_slice_shape: [], tail_shape: "
            "[AxisTagSize { tag: None, size: 3 }], tail_shape_alignment: 4 }");
  npu_config::Config config;
  // Two slices match N=2, which lets the alternate form draw its diagram. The shape with
  // partitioning 3 fails that check and falls back to plain fields.
  config.num_slices = 2;
  npu_config::ScopedGlobalConfig scope(config);
  const std::string alt = npu_utils::debug_alt(s);
  EXPECT_TRUE(alt.starts_with("BufferShape {\n    tail_shape_alignment: 32,\n    : +")) << alt;
  EXPECT_NE(alt.find("W_16"), std::string::npos);
  // The partitioning volume does not hold: the plain fields, one per line.
  const std::string plain = npu_utils::debug_alt(shape({3}, {}, {}, 1));
  EXPECT_NE(plain.find("partitioning_shape: ["), std::string::npos) << plain;
}

TEST(ProjectionShape, UnitAxesAndChecks) {
  // N has size 1 and H has size 0, so both are dropped and only C and W remain. The partitioning
  // volume 1 * 4 matches 4 slices but not 8.
  ProjectionShape p(StridedShape({entry("N", 1, 64), entry("C", 4, 16)}),
                    StridedShape({entry("H", 0, 4)}), StridedShape({entry("W", 4, 1)}), 4);
  ProjectionShape normal = p.without_unit_axes();
  EXPECT_EQ(normal.ndim(), 2u);
  EXPECT_EQ(normal.partitioning_shape().axes()[0], entry("C", 4, 16));
  EXPECT_TRUE(p.check_projection(4).has_value());
  EXPECT_EQ(p.check_projection(8).error().message(), "invalid partitioning shape volume");
}

TEST(ProjectionShape, FromStridedShape) {
  // The leading axis of size 2 meets the requested partitioning volume of 2, the last axis becomes
  // the tail, and B stays in between as the in-slice part.
  StridedShape s({entry("A", 2, 63), entry("B", 7, 9), entry("C", 9, 1)}, 0);
  auto p = ProjectionShape::from_strided_shape(s, 8, 1, 2);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->partitioning_shape().ndim(), 1u);
  EXPECT_EQ(p->in_slice_shape().axes()[0].size, 7u);
  EXPECT_EQ(p->tail_shape().axes()[0].size, 9u);

  // Neither 3 nor 7 gives a partitioning volume of 2, so no leading axis can be taken.
  StridedShape odd({entry(3, 7), entry(7, 1)}, 0);
  auto e = ProjectionShape::from_strided_shape(odd, 8, 1, 2);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().message(), "cannot find partitioning axis: " + odd.fmt_table());
  auto based = ProjectionShape::from_strided_shape(StridedShape(s.axes(), 5), 8, 1, 2);
  ASSERT_FALSE(based.has_value());
  EXPECT_EQ(based.error().message(), "base must be 0");
  // The partitioning axis is taken before the tail is counted, which leaves two axes for the three
  // requested.
  auto too_many = ProjectionShape::from_strided_shape(s, 8, 3, 2);
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error().message(), "3 tail axes were asked for but only 2 axes remain");
}

TEST(ProjectionShape, TilingAndWindows) {
  ProjectionShape p(StridedShape(), StridedShape({entry("H", 7, 3)}), StridedShape(), 4);
  ProjectionShape tiled = p;
  // Tiling 7 positions by 2 rounds up to 4 tiles, and the stride grows from 3 to 3 * 2 = 6.
  tiled.tile_axis(0, 2);
  EXPECT_EQ(*tiled.axis(0), entry("H", 4, 6));
  ProjectionShape split = p;
  // The split keeps both parts: 4 outer steps of stride 6 and 2 inner steps of stride 3. They
  // cover 8 positions, one more than the original 7.
  split.split_axis_tiled(0, 2);
  EXPECT_EQ(split.in_slice_shape().axes(),
            (std::vector<AxisTagSizeStride>{entry("H/o", 4, 6), entry("H/i", 2, 3)}));
  EXPECT_EQ(split.axis(2), nullptr);
  EXPECT_EQ(stop_text([&] { split.tile_axis(2, 2); }),
            "axis index 2 out of range for a projection shape of 2 axes");

  // Windows of 3 over 10 positions start at 10 - 3 + 1 = 8 places. Both halves keep stride 3,
  // because moving the window by one and moving inside it by one reach the same next element.
  ProjectionShape w(StridedShape(), StridedShape({{ls("H", 1), 10, 3}}), StridedShape(), 4);
  w.split_window(0, 3);
  EXPECT_EQ(w.in_slice_shape().axes(),
            (std::vector<AxisTagSizeStride>{{ls("H/f", 1), 8, 3}, {ls("H/w", 1), 3, 3}}));
  // The axis in p has a plain label without a stride, which a window split does not accept.
  EXPECT_EQ(stop_text([&] { p.split_window(0, 2); }),
            "a window split needs an axis tagged with a label and stride");
}

TEST(ProjectionShape, RunListAndPrintedForms) {
  ProjectionShape p(StridedShape(), StridedShape({entry("W", 2, 8), entry("W", 4, 1)}),
                    StridedShape({entry("C", 3, 2)}), 4);
  // The two W pieces come out as a single entry of 2 * 4 = 8, listed after C.
  EXPECT_EQ(p.projection_run_list(), (std::vector<AxisTagSize>{tagged("C", 3), tagged("W", 8)}));
  EXPECT_EQ(to_string(p),
            "base: 0, []\nbase: 0, [W=2:8, W=4:1]\nbase: 0, [C=3:2]\ntail_shape_alignment: 4");
  // Conversion to a buffer shape keeps lists, tags, sizes and alignment but drops the strides.
  EXPECT_EQ(p.to_buffer_shape(),
            BufferShape({}, {tagged("W", 2), tagged("W", 4)}, {tagged("C", 3)}, 4));
  // The tail of 3 is padded to 4, so a slice holds 2 * 4 * 4 = 32. The layout strides 16, 4 and 1
  // follow from these padded sizes, not from the strides stored on the axes.
  EXPECT_EQ(p.slice_volume(), 32u);
  EXPECT_EQ(p.strided_layout(), (StridedLayout{{2, 4, 3}, {16, 4, 1}, 0}));
  EXPECT_EQ(npu_utils::debug(p), npu_utils::debug_alt(p));
  // Each cell holds the table its list's fmt_table prints after the base
  // line.
  const std::string cells = npu_utils::debug(p);
  for (const StridedShape* list : {&p.in_slice_shape(), &p.tail_shape()}) {
    const std::string table = list->fmt_table();
    std::size_t begin = table.find('\n') + 1;
    while (begin < table.size()) {
      // The last line may have no newline; find then returns npos, and the minimum cuts it to the
      // table's length so that the loop ends.
      const std::size_t end = std::min(table.find('\n', begin), table.size());
      EXPECT_NE(cells.find(table.substr(begin, end - begin)), std::string::npos) << table;
      begin = end + 1;
    }
  }

  ProjectionShape unaligned(StridedShape(), StridedShape(), StridedShape({entry(3, 1)}), 0);
  EXPECT_EQ(stop_text([&] { (void)unaligned.slice_volume(); }),
            "assertion failed: tail_shape_alignment != 0");
  // The partitioning size 2 matches the slice count, so the nonzero base is the only reason left
  // to refuse.
  auto checked = ProjectionShape(StridedShape({entry(2, 1)}, 1), StridedShape(), StridedShape(), 1)
                     .check_projection(2);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().message(), "base must be 0");
}

TEST(ProjectionShape, FromLoweredActivation) {
  npu_config::Config config;
  // Four slices match the partitioning axes of the lowered shape below, 1 * 2 * 2.
  config.num_slices = 4;
  config.mac_width = 8;
  npu_config::ScopedGlobalConfig scope(config);
  // In this order the strides are C 1, W 8, H 3 * 8 = 24 and N 4 * 24 = 96. The expected
  // projection refers back to them.
  LabeledShape labeled = LabeledShape::from_nhwc_array({1, 4, 3, 8});
  auto lowered =
      LoweredActivationShape::from_fields(AxisSizeMap::from_pairs({{Axis::Batch, 1},
                                                                   {Axis::HeightOuter, 2},
                                                                   {Axis::ChannelOuter, 2},
                                                                   {Axis::Height, 2},
                                                                   {Axis::Channel, 4},
                                                                   {Axis::Width, 3}}),
                                          3, 8);
  auto p = ProjectionShape::from_lowered_activation(lowered, labeled);
  ASSERT_TRUE(p.has_value()) << p.error().chain_string();
  EXPECT_EQ(p->tail_shape_alignment(), 8u);
  // Outer halves step over whole inner halves: H/o has 2 * 24 = 48 and C/o has 4 * 1 = 4.
  EXPECT_EQ(p->partitioning_shape().compact_text(), "base: 0, [N=1:96, H/o=2:48, C/o=2:4]");
  EXPECT_EQ(p->in_slice_shape().compact_text(), "base: 0, [H/i=2:24, C/i=4:1]");
  EXPECT_EQ(p->tail_shape().compact_text(), "base: 0, [W=3:8]");
}

TEST(StridedShape, AppliesLoweringSteps) {
  StridedShape s = StridedShape::from_labeled(LabeledShape::from_axis_size_map(
      AxisSizeMap::from_pairs({{Axis::Height, 3}, {Axis::Channel, 6}})));
  EXPECT_EQ(s.compact_text(), "base: 0, [H=3:6, C=6:1]");
  // The steps run in order. Padding makes H 4, which the split by 2 needs since 3 is odd. The
  // split yields H/o with stride 12 and H/i with stride 6, and the permutation then swaps them.
  AxisOperations plan{{{AxisOperation::Pad{0, 1}},
                       {AxisOperation::Split{0, 2}},
                       {AxisOperation::Permute{{1, 0, 2}}}}};
  ASSERT_TRUE(s.apply_axis_operations(plan).has_value());
  EXPECT_EQ(s.compact_text(), "base: 0, [H/i=2:6, H/o=2:12, C=6:1]");
  // C has size 6, which 4 does not divide. The shape quoted in the error is the one from before
  // the step.
  AxisOperations bad{{{AxisOperation::Split{2, 4}}}};
  EXPECT_EQ(s.apply_axis_operations(bad).error().message(),
            "Split A2 4 cannot be applied to base: 0, [H/i=2:6, H/o=2:12, C=6:1]");
  AxisOperations tile{{{AxisOperation::Tile{0, 2}}}};
  EXPECT_EQ(s.apply_axis_operations(tile).error().message(), "not implemented");
}

}  // namespace
}  // namespace npu_ir_common
