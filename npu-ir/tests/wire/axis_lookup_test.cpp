// The lookups that find an axis of a decoded shape (by selector or by tag),
// and decoded axis positions that later steps must refuse rather than use.
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "npu-ir-common/src/axis/axis_selector.h"
#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/tests/wire/wire_bytes.h"

namespace npu_ir::codec {
namespace {

using namespace npu_ir_common;
using namespace wire_test;

// Three axes H, W (LabelStride W_2) and an untagged one.
StridedShape three_axes() {
  const Bytes bytes = cat(u64(3), tag_label("H"), u64(4), i64(8), tag_label_stride("W", 2), u64(8),
                          i64(1), tag_none(), u64(2), i64(32), i64(0));
  return *decode<StridedShape>(bytes);
}

TEST(AxisLookup, SelectorsOnADecodedStridedShape) {
  const StridedShape s = three_axes();
  const StridedShape none;
  struct Case {
    AxisSelector selector;
    const StridedShape* shape;
    std::optional<std::size_t> position;
  };
  const std::vector<Case> cases = {
      {AxisSelector::index(2), &s, 2},
      {AxisSelector::index(3), &s, std::nullopt},
      {AxisSelector::tag(AxisTag::label_stride(AxisTagLabel::fixed("W"), 2)), &s, 1},
      {AxisSelector::tag(AxisTag::label("W")), &s, std::nullopt},
      {AxisSelector::tag(AxisTag::none()), &s, 2},
      {AxisSelector::last(), &s, 2},
      {AxisSelector::last(), &none, std::nullopt},
      {AxisSelector::from_back(0), &s, 2},
      {AxisSelector::from_back(2), &s, 0},
      {AxisSelector::from_back(3), &s, std::nullopt},
      {AxisSelector::end(), &s, 3},
      {AxisSelector::end(), &none, 0},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(resolve_axis_position(cases[i].selector, cases[i].shape->axes()), cases[i].position)
        << i;
  }
  EXPECT_EQ(s.position_of_tag(AxisTag::label("H")), 0u);
  EXPECT_EQ(s.position_of_tag(AxisTag::label("C")), std::nullopt);
}

TEST(AxisLookup, TagPositionThroughTheThreeListsOfABufferShape) {
  const Bytes bytes = cat(u64(1), tag_label("N"), u64(2), u64(1), tag_label("H"), u64(4), u64(2),
                          tag_label("W"), u64(8), tag_label("C"), u64(32), u64(32));
  const BufferShape b = *decode<BufferShape>(bytes);
  EXPECT_EQ(AxisTag::label("N").is_in_shape(b), 0u);
  EXPECT_EQ(AxisTag::label("H").is_in_shape(b), 1u);
  EXPECT_EQ(AxisTag::label("C").is_in_shape(b), 3u);
  EXPECT_EQ(AxisTag::label_stride(AxisTagLabel::fixed("C"), 1).is_in_shape(b), std::nullopt);
}

// Positions inside decoded re-layout steps are plain numbers; applying them
// to a shape they do not fit is an error, not a stop.
TEST(AxisLookup, DecodedStepPositionsAreCheckedWhereTheyAreUsed) {
  const Bytes steps = cat(u64(1), u32(0), u64(99), u64(1));  // Pad axis 99
  auto ops = decode<AxisOperations>(steps);
  ASSERT_TRUE(ops.has_value());
  StridedShape s = three_axes();
  const StridedShape before = s;
  EXPECT_FALSE(s.apply_axis_operations(*ops).has_value());
  EXPECT_EQ(s, before);

  const Bytes split = cat(u64(1), u32(1), u64(7), u64(2));  // Split axis 7
  EXPECT_FALSE(s.apply_axis_operations(*decode<AxisOperations>(split)).has_value());
  const Bytes permute = cat(u64(1), u32(2), u64(3), u64(0), u64(0), u64(9));
  EXPECT_FALSE(s.apply_axis_operations(*decode<AxisOperations>(permute)).has_value());
}

}  // namespace
}  // namespace npu_ir::codec
