/*
 * Checks an ordered map from axis to size, along with the axis operations and layout parameter
 * structs that are printed for diagnostics. Most map tests start from the small map of nhwc(),
 * query or change it, and compare the resulting map or the exact message. Failures come in two
 * kinds: recoverable ones are returned and read through error().to_string(), while broken
 * preconditions stop the call and are captured by stop_text. The order of entries is part of a
 * map's value, so expected maps list their pairs in the resulting order.
 */
#include "npu-ir-common/src/axis/axis_size_map.h"

#include <gtest/gtest.h>

#include "npu-ir-common/src/axis/axis_operation.h"
#include "npu-ir-common/src/axis/layout_params.h"
#include "npu-ir-common/tests/axis_names.h"
#include "npu-ir-common/tests/stop_text.h"

namespace npu_ir_common {
namespace {

using npu_utils::debug;
using testing::stop_text;
using namespace testing::axis_names;

// The four sizes differ from one another, so an entry that lands in the wrong place or takes the
// wrong size shows up in a comparison. Each call builds a new map, which lets a test modify its
// own freely.
AxisSizeMap nhwc() {
  return AxisSizeMap::from_pairs({{N, 1}, {H, 2}, {W, 3}, {C, 4}});
}

TEST(AxisSizeMap, PrintedAndDebugForms) {
  EXPECT_EQ(fmt::format("{}", AxisSizeMap::from_pairs({{N, 1}, {H, 224}, {W, 224}, {C, 3}})),
            "[NxHxWxC] 1x224x224x3");
  EXPECT_EQ(fmt::format("{}", AxisSizeMap::from_pairs({{W, 7}})), "[W] 7");
  // The space between the axis list and the sizes is printed even when both are empty, hence the
  // trailing blank.
  EXPECT_EQ(fmt::format("{}", AxisSizeMap()), "[] ");
  EXPECT_EQ(debug(AxisSizeMap::from_pairs({{N, 1}, {H, 224}})),
            "AxisSizeMap { inner: {Batch: 1, Height: 224} }");
  EXPECT_EQ(debug(AxisSizeMap()), "AxisSizeMap { inner: {} }");
  EXPECT_EQ(npu_utils::debug_alt(AxisSizeMap::from_pairs({{N, 1}})),
            "AxisSizeMap {\n    inner: {\n        Batch: 1,\n    },\n}");
}

TEST(AxisSizeMap, EqualityDependsOnOrder) {
  EXPECT_NE(AxisSizeMap::from_pairs({{N, 1}, {H, 2}}), AxisSizeMap::from_pairs({{H, 2}, {N, 1}}));
  EXPECT_NE(AxisSizeMap::from_pairs({{N, 1}, {H, 2}}), AxisSizeMap::from_pairs({{N, 1}, {H, 3}}));
  EXPECT_EQ(AxisSizeMap(), AxisSizeMap());
}

TEST(AxisSizeMap, ConstructionRules) {
  // The surplus of the longer side is ignored.
  std::vector<std::uint64_t> five{1, 2, 3, 4, 5};
  EXPECT_EQ(AxisSizeMap::from_axes_and_sizes(AxisSet{N, H, W, C}, five), nhwc());
  std::vector<std::uint64_t> two{1, 2};
  // Pairing stops at the shorter side here too: W and H differ in fate, as H still gets 2 while W
  // and C get no entry instead of a default size.
  EXPECT_EQ(AxisSizeMap::from_axes_and_sizes(AxisSet{N, H, W, C}, two),
            AxisSizeMap::from_pairs({{N, 1}, {H, 2}}));
  // A repeated axis keeps its first position and takes the later size.
  EXPECT_EQ(fmt::format("{}", AxisSizeMap::from_pairs({{N, 1}, {H, 2}, {N, 5}})), "[NxH] 5x2");

  AxisSizeMap m = nhwc();
  // A copy has its own entries: writing 9 through copy[H] must leave m[H] at 2.
  AxisSizeMap copy = m;
  copy[H] = 9;
  EXPECT_EQ(m[H], 2u);
  // Removal hands back the stored size and closes the gap without reordering, so C moves from
  // position 3 to 2. A second removal of the same axis gives nullopt, not an error.
  EXPECT_EQ(copy.remove(H), 9u);
  EXPECT_EQ(fmt::format("{}", copy), "[NxWxC] 1x3x4");
  EXPECT_EQ(copy.index_of(C), 2u);
  EXPECT_EQ(copy.remove(H), std::nullopt);
}

TEST(AxisSizeMap, Lookups) {
  AxisSizeMap m = nhwc();
  EXPECT_EQ(*m.size(W), 3u);
  // The two lookups word a missing axis differently: size() names just the axis letter, while
  // position() gives the debug name and prints the whole map.
  EXPECT_EQ(m.size(G).error().to_string(), "axis G does not exist.");
  EXPECT_EQ(m.position(W)->value(), 2u);
  EXPECT_EQ(m.position(Axis::ChannelOuter).error().to_string(),
            "ChannelOuter does not exist in [NxHxWxC] 1x2x3x4.");
  *m.size_mut(C).value() = 8;
  // The write went through the pointer returned by size_mut into the map itself, which is why the
  // next message lists 8 for C.
  EXPECT_EQ(m[C], 8u);
  EXPECT_EQ(m.size_mut(G).error().to_string(), "Group does not exist in [NxHxWxC] 1x2x3x8.");
  EXPECT_EQ(m.size_at(1), 2u);
  EXPECT_EQ(m.axis_at(3), C);
  EXPECT_EQ(*m.width(), 3u);
  EXPECT_EQ(*m.batch(), 1u);
  EXPECT_EQ(AxisSizeMap().channel().error().to_string(), "axis C does not exist.");
  EXPECT_EQ(AxisSizeMap().height().error().to_string(), "axis H does not exist.");

  // Indexing and index_of return plain values and have no way to report an error, so a missing
  // axis stops them with the text that size() returns.
  EXPECT_EQ(stop_text([&] { (void)m[G]; }), "axis G does not exist.");
  EXPECT_EQ(stop_text([&] { (void)m.index_of(G); }), "axis G does not exist.");
  // Valid positions run from 0 to 3, so 4 is the first one outside.
  EXPECT_EQ(stop_text([&] { (void)m.size_at(4); }),
            "index out of bounds: the len is 4 but the index is 4");
  EXPECT_EQ(stop_text([&] { (void)m.axis_at(9); }),
            "index out of bounds: the len is 4 but the index is 9");
}

TEST(AxisSizeMap, WholeMap) {
  AxisSizeMap m = nhwc();
  EXPECT_EQ(m.axes(), (AxisSet{N, H, W, C}));
  EXPECT_EQ(m.sizes(), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(m.volume(), 24u);
  // The empty product is 1, whereas one zero size makes the volume 0.
  EXPECT_EQ(AxisSizeMap().volume(), 1u);
  EXPECT_EQ(AxisSizeMap::from_pairs({{N, 2}, {C, 0}}).volume(), 0u);
  EXPECT_EQ(*m.try_volume(), 24u);
  // (2^64 - 1) * 2 does not fit in 64 bits. try_volume() returns that as an error; volume() stops
  // with the same text, below for 2^40 * 2^40 = 2^80.
  EXPECT_EQ(
      AxisSizeMap::from_pairs({{N, ~std::uint64_t{0}}, {C, 2}}).try_volume().error().to_string(),
      "attempt to multiply with overflow");
  EXPECT_EQ(
      stop_text([] {
        (void)AxisSizeMap::from_pairs({{N, std::uint64_t{1} << 40}, {C, std::uint64_t{1} << 40}})
            .volume();
      }),
      "attempt to multiply with overflow");
}

TEST(AxisSizeMap, Transpose) {
  AxisSizeMap m = nhwc();
  // Sizes travel with their axes: the target order N, C, H, W picks 1, 4, 2, 3.
  EXPECT_EQ(*m.transpose(AxisSet{N, C, H, W}),
            AxisSizeMap::from_pairs({{N, 1}, {C, 4}, {H, 2}, {W, 3}}));
  // A target with too few axes is refused as a whole, while one of the right length fails on the
  // axis that the map lacks.
  EXPECT_EQ(m.transpose(AxisSet{N, C, H}).error().to_string(),
            "[NxHxWxC] 1x2x3x4 cannot be transposed [N,C,H]");
  EXPECT_EQ(m.transpose(AxisSet{N, C, H, G}).error().to_string(), "axis G does not exist.");
  ASSERT_FALSE(m.transpose_in_place(AxisSet{N, C, H, G}).has_value());
  // The failed in-place call must not leave a half-reordered map, and the next step relies on
  // starting from the original order.
  EXPECT_EQ(m, nhwc());
  ASSERT_TRUE(m.transpose_in_place(AxisSet{C, W, H, N}).has_value());
  EXPECT_EQ(fmt::format("{}", m), "[CxWxHxN] 4x3x2x1");
  EXPECT_EQ(m[H], 2u);
}

TEST(AxisSizeMap, MinAndMergeByAxis) {
  AxisSizeMap a = AxisSizeMap::from_pairs({{H, 7}, {N, 1}});
  AxisSizeMap b = AxisSizeMap::from_pairs({{N, 2}, {H, 5}});
  // Sizes are matched by axis, not by position: H takes min(7, 5) = 5 and N takes min(1, 2) = 1.
  // The result follows the order of the first map.
  EXPECT_EQ(*AxisSizeMap::min(a, b), AxisSizeMap::from_pairs({{H, 5}, {N, 1}}));
  EXPECT_EQ(AxisSizeMap::min(a, AxisSizeMap::from_pairs({{W, 7}, {N, 1}})).error().to_string(),
            "invalid axis match");
  EXPECT_EQ(AxisSizeMap::min(a, AxisSizeMap::from_pairs({{H, 7}})).error().to_string(),
            "invalid axis match");

  std::vector<AxisSizeMap::Entry> l{{H, 7}, {N, 1}};
  std::vector<AxisSizeMap::Entry> r{{H, 5}};
  // The list form treats unequal lengths as a broken precondition and stops, although
  // AxisSizeMap::min returns an error for maps of unequal length. A differing axis in lists of
  // equal length is still a returned error.
  EXPECT_EQ(stop_text([&] { (void)merge_sizes_by_axis(l, r); }),
            "assertion failed: `(left == right)`\n  left: `2`,\n right: `1`");
  std::vector<AxisSizeMap::Entry> r2{{W, 5}, {N, 1}};
  EXPECT_EQ(merge_sizes_by_axis(l, r2).error().to_string(), "invalid axis match");
}

TEST(AxisSizeMap, CheckCompatible) {
  // Entry i is the position, within the first set, of the second set's axis i: N is at 0, C at 3,
  // H at 1 and W at 2.
  EXPECT_EQ(*check_compatible(AxisSet{N, H, W, C}, AxisSet{N, C, H, W}),
            (std::vector<std::size_t>{0, 3, 1, 2}));
  EXPECT_EQ(check_compatible(AxisSet{N, H, W, C}, AxisSet{N, H, W}).error().to_string(),
            "target axis_map([N,H,W,C]) is not compatible with [N,H,W].");
  EXPECT_EQ(check_compatible(AxisSet{N, H, W, C}, AxisSet{N, H, W, G}).error().to_string(),
            "target axis_map([N,H,W,C]) is not compatible with [N,H,W,G].");
}

TEST(AxisOperation, Forms) {
  using Op = AxisOperation;
  AxisOperations ops{{Op{Op::Pad{3, 4}}, Op{Op::Split{1, 8}}, Op{Op::Permute{{0, 2, 1}}},
                      Op{Op::Slice{0, 2}}, Op{Op::Merge{1, 4}}, Op{Op::Tile{0, 3}},
                      Op{Op::Untile{2, 5}}}};
  // Each operation ends with a space and a newline, and axes print as A plus their index. Merge
  // also names the axis after its outer one, so Merge{1, 4} becomes "A1 A2 4".
  EXPECT_EQ(fmt::format("{}", ops),
            "Pad A3 4 \nSplit A1 8 \nPermute [0, 2, 1] \nSlice A0 2 \nMerge A1 A2 4 \n"
            "Tile A0 3 \nUntile A2 5 \n");
  EXPECT_EQ(fmt::format("{}", AxisOperations{}), "");
  EXPECT_EQ(debug(AxisOperations{{Op{Op::Pad{3, 4}}}}),
            "AxisOperations { inner: [Pad { axis: 3, padding: 4 }] }");
  EXPECT_EQ(debug(ops.inner[2]), "Permute { permutation: [0, 2, 1] }");
  EXPECT_EQ(debug(ops.inner[4]), "Merge { outer_axis: 1, inner_size: 4 }");
}

TEST(LayoutParams, Forms) {
  EXPECT_EQ(debug(Padding::uniform(0)), "Padding { top: 0, left: 0, bottom: 0, right: 0 }");
  EXPECT_EQ(debug(Padding{1, 0, 1, 0}), "Padding { top: 1, left: 0, bottom: 1, right: 0 }");
  EXPECT_EQ(debug(GeneralPadding{0, 2}), "GeneralPadding { begin: 0, end: 2 }");
  EXPECT_EQ(fmt::format("{}", HeightWidth::one()), "(H: 1, W: 1)");
  EXPECT_EQ(debug(HeightWidth::one()), "HeightWidth { height: 1, width: 1 }");
  EXPECT_EQ(fmt::format("{}", Clipping::unbounded()), "(Min: -inf, Max: inf)");
  EXPECT_EQ(debug(Clipping::unbounded()), "Clipping { min: -inf, max: inf }");
  EXPECT_EQ(debug(Clipping{0.0, 6.0}), "Clipping { min: 0.0, max: 6.0 }");
  EXPECT_TRUE(Clipping::unbounded().is_unbounded());
  // Both ends must be infinite in their own direction. One finite end is enough to make the range
  // bounded, and so is a NaN, which compares equal to nothing.
  EXPECT_FALSE((Clipping{-std::numeric_limits<double>::infinity(), 6.0}).is_unbounded());
  EXPECT_FALSE((Clipping{std::nan(""), std::numeric_limits<double>::infinity()}).is_unbounded());
  EXPECT_EQ(debug(PadValue::Zero), "Zero");
  EXPECT_EQ(debug(PadValue::Min), "Min");
}

}  // namespace
}  // namespace npu_ir_common
