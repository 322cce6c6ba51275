#include <gtest/gtest.h>

#include "npu-utils/src/invariant.h"

#include "npu-ir-common/src/shape/buffer_shape.h"
#include "npu-ir-common/tests/axis/tag_builders.h"

namespace npu_ir_common {
namespace {

using testing::owned_tags::ls;

TEST(TagPosition, CountsAcrossTheThreeLists) {
  BufferShape s({{AxisTag::label("A"), 1}}, {{AxisTag::label("B"), 2}, {AxisTag::label("C"), 3}},
                {{AxisTag::label("D"), 4}}, 0);
  EXPECT_EQ(AxisTag::label("C").is_in_shape(s), 2u);
  EXPECT_EQ(AxisTag::label_owned("D").is_in_shape(s), 3u);
  EXPECT_EQ(AxisTag::label("A").is_in_shape(s), 0u);
  EXPECT_EQ(ls("A", 1).is_in_shape(s), std::nullopt);
  EXPECT_EQ(AxisTag::label("A").is_in_shape(BufferShape()), std::nullopt);
  EXPECT_EQ(s.axis_by_tag(AxisTag::label("C")), &s.axis(2));
  EXPECT_EQ(s.axis_by_tag(AxisTag::label("E")), nullptr);

  BufferShape t({{ls("N", 1), 1}, {ls("H", 8), 4}}, {{ls("C", 1), 8}, {AxisTag(), 2}},
                {{ls("C", 1), 32}, {AxisTag(), 3}, {ls("H", 8), 5}}, 0);
  EXPECT_EQ(ls("C", 1).is_in_shape(t), 2u);  // the in-slice one, not the tail one
  EXPECT_EQ(ls("H", 8).is_in_shape(t), 1u);  // the partitioning one, not the tail one
  EXPECT_EQ(ls("C", 2).is_in_shape(t), std::nullopt);
  EXPECT_EQ(AxisTag::label("C").is_in_shape(t), std::nullopt);
  EXPECT_EQ(AxisTag().is_in_shape(t), 3u);
}

// Every axis once, partitioning then in-slice then tail, each referring to
// the shape's own tag (no copy of an owned label).
TEST(TagPosition, IntoAxesListsTheShapesOwnTagsInPositionOrder) {
  const BufferShape s({{ls("N", 1), 1}, {AxisTag::label("A"), 2}}, {{AxisTag::label_owned("B"), 3}},
                      {{AxisTag(), 4}, {ls("D", 8), 5}}, 0);
  const auto tags = s.into_axes();
  ASSERT_EQ(tags.size(), s.ndim());
  for (std::size_t i = 0; i < tags.size(); ++i) EXPECT_EQ(&tags[i].get(), &s.axis(i).tag) << i;
  EXPECT_TRUE(BufferShape().into_axes().empty());
}

TEST(TagPosition, PermutedAxesCopyEntriesInTheGivenOrder) {
  const BufferShape s({{AxisTag::label("A"), 1}},
                      {{AxisTag::label_owned("B"), 2}, {AxisTag::label("C"), 3}}, {{ls("D", 4), 4}},
                      1);
  const std::vector<std::uint64_t> order = {3, 0, 1, 2};
  const std::vector<AxisTagSize> want = {s.axis(3), s.axis(0), s.axis(1), s.axis(2)};
  EXPECT_EQ(s.permuted_axes(order), want);
  EXPECT_TRUE(s.permuted_axes({}).empty());
  // A position is the AxisIndex of its low byte: 257 names axis 1.
  const std::vector<std::uint64_t> wide = {257, 3};
  EXPECT_EQ(s.permuted_axes(wide), (std::vector<AxisTagSize>{s.axis(1), s.axis(3)}));
  // A position past the last axis names no axis.
  const std::vector<std::uint64_t> past = {4};
  EXPECT_THROW((void)s.permuted_axes(past), npu_utils::InvariantViolation);
}

}  // namespace
}  // namespace npu_ir_common
