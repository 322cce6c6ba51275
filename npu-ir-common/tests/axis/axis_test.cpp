/*
 * Checks the axis enumeration with its letters and codes, the one-byte axis index, and the ordered
 * set of axes. Printing and parsing are tested against each other, since the letter G is the one
 * that does not read back as the axis it was printed from. The set keeps insertion order and
 * refuses duplicates, and equality, positions and text all follow that order.
 */
#include "npu-ir-common/src/axis/axis.h"

#include <gtest/gtest.h>

#include "npu-ir-common/src/axis/axis_set.h"
#include "npu-ir-common/tests/stop_text.h"

namespace npu_ir_common {
namespace {

using npu_utils::debug;

TEST(Axis, LettersNamesAndCodes) {
  struct Case {
    Axis axis;
    int code;
    const char* letter;
    const char* name;
  };
  // Rows stand in the order of kAllAxes, because the loop below compares the two by index.
  const Case cases[] = {
      {Axis::Width, 0, "W", "Width"},
      {Axis::Height, 1, "H", "Height"},
      {Axis::Channel, 2, "C", "Channel"},
      {Axis::Batch, 3, "N", "Batch"},
      {Axis::Group, 4, "G", "Group"},
      {Axis::WidthOuter, 5, "Wo", "WidthOuter"},
      {Axis::HeightOuter, 6, "Ho", "HeightOuter"},
      {Axis::ChannelOuter, 7, "Co", "ChannelOuter"},
      {Axis::BatchOuter, 8, "No", "BatchOuter"},
      {Axis::GroupOuter, 9, "Go", "GroupOuter"},
  };
  // Ends the test before the loop if the lengths differ, so kAllAxes is not read past its end and
  // an added axis requires a new row.
  ASSERT_EQ(std::size(cases), kAllAxes.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(kAllAxes[i], c.axis);
    EXPECT_EQ(axis_code(c.axis), c.code);
    EXPECT_EQ(fmt::format("{}", c.axis), c.letter);
    EXPECT_EQ(debug(c.axis), c.name);
  }
  // Enforced at compile time: widening either type breaks the build, not just this test.
  static_assert(sizeof(Axis) == 1 && sizeof(AxisIndex) == 1);
}

TEST(Axis, OuterAndPlainForms) {
  // An axis already in the requested form comes back unchanged, so both conversions can be applied
  // repeatedly.
  EXPECT_EQ(outer_axis(Axis::Height), Axis::HeightOuter);
  EXPECT_EQ(plain_axis(Axis::GroupOuter), Axis::Group);
  EXPECT_EQ(plain_axis(Axis::Width), Axis::Width);
  EXPECT_EQ(outer_axis(Axis::ChannelOuter), Axis::ChannelOuter);
}

TEST(Axis, Parse) {
  // The slash spellings are accepted for H and C; W/o is among the rejected texts below.
  const std::pair<const char*, Axis> ok[] = {
      {"W", Axis::Width},          {"H", Axis::Height},        {"C", Axis::Channel},
      {"N", Axis::Batch},          {"Wo", Axis::WidthOuter},   {"Ho", Axis::HeightOuter},
      {"Co", Axis::ChannelOuter},  {"No", Axis::BatchOuter},   {"Go", Axis::GroupOuter},
      {"G", Axis::GroupOuter},     {"H/o", Axis::HeightOuter}, {"H/i", Axis::Height},
      {"C/o", Axis::ChannelOuter}, {"C/i", Axis::Channel},
  };
  for (auto [text, axis] : ok) {
    auto r = parse_axis(text);
    ASSERT_TRUE(r.has_value()) << text;
    EXPECT_EQ(*r, axis) << text;
  }
  // Matching is exact: lower case, full names, leading blanks and extra characters are refused,
  // and the message repeats the text as given.
  for (const char* text : {"w", "", "W/o", "Group", " W", "Nh"}) {
    auto r = parse_axis(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().to_string(), std::string("Invalid axis string: ") + text);
  }
  // Every letter reads back, except G, which reads as the outer group axis.
  for (Axis a : kAllAxes) {
    Axis expected = a == Axis::Group ? Axis::GroupOuter : a;
    EXPECT_EQ(*parse_axis(axis_letter(a)), expected);
  }
}

TEST(AxisIndex, FormsAndCheckedConversion) {
  EXPECT_EQ(debug(AxisIndex(3)), "AxisIndex(3)");
  EXPECT_EQ(fmt::format("{}", AxisIndex(3)), "3");
  EXPECT_TRUE(AxisIndex(3) == std::uint64_t{3});
  EXPECT_TRUE(AxisIndex(3) < std::uint64_t{300});
  // 255 is the largest value one byte holds. Position 256 would wrap to 0 in a plain cast, so the
  // conversion returns an error instead.
  EXPECT_EQ(AxisIndex::from_position(255)->value(), 255);
  auto big = AxisIndex::from_position(256);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().to_string(),
            "axis position 256 is out of range: a shape has at most 256 axes");
}

TEST(AxisSet, InsertionOrderAndForms) {
  // The second Batch is ignored and the first keeps its place, so Width ends up at position 2
  // rather than 3.
  AxisSet s = AxisSet::from_axes(std::vector{Axis::Batch, Axis::Height, Axis::Batch, Axis::Width});
  EXPECT_EQ(fmt::format("{}", s), "[N,H,W]");
  EXPECT_EQ(debug(s), "{Batch, Height, Width}");
  EXPECT_EQ(s.size(), 3u);
  EXPECT_EQ(s.position_of(Axis::Width), 2u);
  EXPECT_EQ(s.position_of(Axis::Channel), std::nullopt);
  // Inserting an axis that is already present reports false and leaves the set alone.
  EXPECT_FALSE(s.insert(Axis::Height));
  EXPECT_EQ(fmt::format("{}", AxisSet{}), "[]");

  AxisSet copy = s;
  copy.insert(Axis::Channel);
  EXPECT_EQ(fmt::format("{}", s), "[N,H,W]");
  EXPECT_EQ(fmt::format("{}", copy), "[N,H,W,C]");
  // Removing Height closes the gap in order, moving Channel from position 3 to 2. The set it was
  // copied from keeps its three axes.
  EXPECT_TRUE(copy.remove(Axis::Height));
  EXPECT_EQ(fmt::format("{}", copy), "[N,W,C]");
  EXPECT_EQ(copy.position_of(Axis::Channel), 2u);
}

TEST(AxisSet, ComparedPositionByPosition) {
  AxisSet nhwc{Axis::Batch, Axis::Height, Axis::Width, Axis::Channel};
  AxisSet nchw{Axis::Batch, Axis::Channel, Axis::Height, Axis::Width};
  AxisSet nhw{Axis::Batch, Axis::Height, Axis::Width};
  EXPECT_EQ(nhwc, (AxisSet{Axis::Batch, Axis::Height, Axis::Width, Axis::Channel}));
  // The same axes in another order make a different set, unlike with a mathematical set.
  EXPECT_NE(nhwc, nchw);
  EXPECT_NE(nhwc, nhw);
  EXPECT_EQ(testing::stop_text([&] { (void)nhw.at(3); }),
            "index out of bounds: the len is 3 but the index is 3");
}

TEST(AxisSet, FromPositions) {
  using P = std::vector<std::size_t>;
  const AxisSet chw{Axis::Channel, Axis::Height, Axis::Width};
  // Each position picks an axis from the source: 2 gives Width, 0 gives Channel and 1 gives
  // Height.
  EXPECT_EQ(AxisSet::from_positions(P{2, 0, 1}, chw),
            (AxisSet{Axis::Width, Axis::Channel, Axis::Height}));
  EXPECT_EQ(AxisSet::from_positions(P{0, 1, 2}, chw), chw);
  EXPECT_EQ(AxisSet::from_positions(P{}, chw), AxisSet{});
  const AxisSet nc{Axis::Batch, Axis::Channel};
  // Repeating a position yields an axis the result already has, so the result can be shorter than
  // the position list.
  EXPECT_EQ(AxisSet::from_positions(P{1, 1}, nc), AxisSet{Axis::Channel});
  // The source has positions 0 and 1, so 2 finds no axis and the call stops instead of skipping
  // it.
  EXPECT_EQ(testing::stop_text([&] {
              (void)AxisSet::from_positions(P{0, 2}, nc);
            }),
            "called `Option::unwrap()` on a `None` value");
}

}  // namespace
}  // namespace npu_ir_common
