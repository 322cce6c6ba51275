/*
 * Checks shapes made of tagged sizes without strides, and the printed forms of the unlabeled and
 * dynamic shapes. Axis edits change the shape in place, so later checks in a test often start from
 * the result of earlier ones. Requests that do not fit the sizes come back as errors, while a zero
 * divisor or an index outside the list stops the program. The two paths are tested differently,
 * through the returned result or through stop_text.
 */
#include "npu-ir-common/src/shape/tagged_shape.h"

#include <gtest/gtest.h>

#include "npu-ir-common/src/shape/plain_shapes.h"
#include "npu-ir-common/tests/shape/test_support.h"

namespace npu_ir_common {
namespace {

using testing::ls;
using testing::stop_text;
using testing::tagged;

std::vector<std::uint64_t> sizes(const TaggedShape& s) {
  std::vector<std::uint64_t> out;
  for (const auto& a : s) out.push_back(a.size);
  return out;
}
using testing::Sizes;

TaggedShape of_sizes(Sizes v) {
  std::vector<AxisTagSize> axes;
  for (auto s : v) axes.push_back({AxisTag::none(), s});
  return TaggedShape(std::move(axes));
}

TEST(TaggedShape, CountsAndPrintedForms) {
  TaggedShape empty;
  EXPECT_EQ(empty.ndim(), 0u);
  EXPECT_EQ(empty.volume(), 1u);
  EXPECT_EQ(to_string(empty), "[]");
  TaggedShape hw({tagged("H", 4), tagged("W", 0)});
  EXPECT_EQ(hw.volume(), 0u);
  TaggedShape mixed({tagged("H", 4), {ls("W", 1), 8}});
  EXPECT_EQ(to_string(mixed), "[H=4, W_1=8]");
  EXPECT_EQ(npu_utils::debug(TaggedShape({{AxisTag::none(), 3}})),
            "TaggedShape([AxisTagSize { tag: None, size: 3 }])");
  const std::string table = npu_utils::debug_alt(mixed);
  EXPECT_NE(table.find("W_1"), std::string::npos);
  EXPECT_NE(table.find("8"), std::string::npos);
}

TEST(TaggedShape, SplitAxis) {
  TaggedShape s({tagged("H", 12), tagged("W", 5)});
  // The error text contains the debug form of the shape before the split, so it is saved here.
  const std::string before = npu_utils::debug(s);
  // The first pair fails because 2 does not divide 5, the second because there is no axis 2.
  for (auto [index, inner] : std::vector<std::pair<std::size_t, std::uint64_t>>{{1, 2}, {2, 2}}) {
    auto r = TaggedShape(s).split_axis(index, inner);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), fmt::format("split (axis_index: {}, inner_size: {}) is not "
                                               "valid on shape({})",
                                               index, inner, before));
  }
  ASSERT_TRUE(s.split_axis(0, 4).has_value());
  EXPECT_EQ(s, TaggedShape({tagged("H/o", 3), tagged("H/i", 4), tagged("W", 5)}));

  TaggedShape x({{ls("x", 1), 8}});
  ASSERT_TRUE(x.split_axis(0, 2).has_value());
  // A stride tag keeps its label and scales its number: the outer part gets 1 x 2 = 2, the inner
  // part keeps 1.
  EXPECT_EQ(x, TaggedShape({{ls("x", 2), 4}, {ls("x", 1), 2}}));
  EXPECT_EQ(stop_text([&] { (void)x.split_axis(0, 0); }),
            "attempt to calculate the remainder with a divisor of zero");
}

TEST(TaggedShape, RemoveAndMerge) {
  TaggedShape s({tagged("H", 2), tagged("W", 3), tagged("H", 4)});
  ASSERT_TRUE(s.remove_axis(AxisTag::label("H")).has_value());
  // Two axes carry H, and just the first of them is removed.
  EXPECT_EQ(s, TaggedShape({tagged("W", 3), tagged("H", 4)}));
  auto r = s.remove_axis(AxisTag::label("C"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "invalid index");
  // A stride tag names only the axis with its own stride.
  TaggedShape strided({{ls("x", 2), 4}, {ls("x", 1), 2}});
  EXPECT_EQ(strided.remove_axis(ls("x", 4)).error().message(), "invalid index");
  ASSERT_TRUE(strided.remove_axis(ls("x", 1)).has_value());
  EXPECT_EQ(strided, TaggedShape({{ls("x", 2), 4}}));

  TaggedShape hw({tagged("H", 4), tagged("W", 8)});
  hw.merge_all_axes(AxisTag::label("X"), false);
  EXPECT_EQ(hw, TaggedShape({tagged("X", 32)}));
  // With a single axis left there is nothing to merge, and the flag decides whether that axis
  // still takes the new tag.
  hw.merge_all_axes(AxisTag::label("Y"), false);
  EXPECT_EQ(hw, TaggedShape({tagged("X", 32)}));
  hw.merge_all_axes(AxisTag::label("Y"), true);
  EXPECT_EQ(hw, TaggedShape({tagged("Y", 32)}));

  TaggedShape r4 = of_sizes({2, 3, 4, 5});
  // The range is half open: axes 1 and 2 merge into 3 x 4 = 12.
  r4.merge_axis_range(1, 3, AxisTag::label("t"));
  EXPECT_EQ(sizes(r4), (Sizes{2, 12, 5}));
  EXPECT_EQ(r4.axes()[1].tag, AxisTag::label("t"));
  // An empty range merges no axes, so it inserts a new axis of size 1 at that position.
  r4.merge_axis_range(1, 1, AxisTag::label("u"));
  EXPECT_EQ(sizes(r4), (Sizes{2, 1, 12, 5}));
  EXPECT_EQ(stop_text([&] { r4.merge_axis_range(2, 5, AxisTag::none()); }), "range out of bounds");
}

TEST(TaggedShape, TileAxis) {
  TaggedShape s = of_sizes({10});
  s.tile_axis(0, 4);
  // Tiling rounds up, unlike a split: 10 elements in tiles of 4 need 3 tiles, the last one partly
  // filled.
  EXPECT_EQ(sizes(s), (Sizes{3, 4}));
  EXPECT_EQ(stop_text([&] { s.tile_axis(2, 4); }), "index out of bounds");
  EXPECT_EQ(stop_text([&] { s.tile_axis(0, 0); }), "attempt to divide by zero");
}

TEST(TaggedShape, SplitByAlignment) {
  struct Case {
    Sizes sizes;
    std::uint64_t alignment;
    // Holds either the index where the aligned tail begins or the expected error text.
    std::variant<std::size_t, std::string> result;
    Sizes after;
  };
  // Sizes are multiplied from the back until the product is a multiple of the alignment. For 4, 6,
  // 8 and 16, 8 is not enough but 48 is, so the 6 splits by 16 / 8 = 2 and the tail 2 x 8 starts
  // at index 2. For 4, 6 and 8, the product 24 fits, but 8 / 6 is not whole, so no split is
  // possible.
  const std::vector<Case> cases = {
      {{4, 6, 8}, 16, std::size_t{2}, {4, 3, 2, 8}},
      {{5, 8}, 8, std::size_t{1}, {5, 8}},
      {{3, 5}, 4, std::string("can't find axis aligned to 4"), {3, 5}},
      {{4, 6}, 8, std::string("can't perform split_by_alignment"), {4, 6}},
      {{}, 4, std::string("can't find axis aligned to 4"), {}},
  };
  for (const auto& c : cases) {
    TaggedShape s = of_sizes(c.sizes);
    auto r = s.split_by_alignment(c.alignment);
    if (std::holds_alternative<std::size_t>(c.result)) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, std::get<std::size_t>(c.result));
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), std::get<std::string>(c.result));
    }
    // The sizes are compared after failures too, since a refused call must leave them alone.
    EXPECT_EQ(sizes(s), c.after);
  }
  TaggedShape zero = of_sizes({4});
  EXPECT_EQ(stop_text([&] { (void)zero.split_by_alignment(0); }),
            "attempt to calculate the remainder with a divisor of zero");
}

TEST(PlainShapes, PrintedForms) {
  EXPECT_EQ(to_string(UnlabeledShape{{1, 224, 224, 3}}), "[1, 224, 224, 3]");
  EXPECT_EQ(npu_utils::debug(UnlabeledShape{{2}}), "UnlabeledShape { sizes: [2] }");
  EXPECT_EQ(to_string(DynamicShape::determined({1, 3})), "[1, 3] (dynamic)");
  // Just the number of axes is known here, so each axis prints as a question mark.
  EXPECT_EQ(to_string(DynamicShape::undetermined(3)), "[?, ?, ?] (dynamic)");
  EXPECT_EQ(to_string(DynamicShape::undetermined(0)), "[] (dynamic)");
  EXPECT_EQ(npu_utils::debug(DynamicShape::determined({1, 3})), "Determined { sizes: [1, 3] }");
  EXPECT_EQ(npu_utils::debug(DynamicShape::undetermined(2)), "Undetermined { ndim: 2 }");
}

}  // namespace
}  // namespace npu_ir_common
