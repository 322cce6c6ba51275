#include "npu-ir-common/src/axis/tag_position.h"

#include <gtest/gtest.h>

#include "npu-ir-common/src/shape/buffer_shape.h"
#include "npu-ir-common/tests/axis/tag_builders.h"

namespace npu_ir_common {
namespace {

using testing::owned_tags::ls;

TEST(TagPosition, CountsAcrossTheThreeLists) {
  BufferShape s({{AxisTag::label("A"), 1}}, {{AxisTag::label("B"), 2}, {AxisTag::label("C"), 3}},
                {{AxisTag::label("D"), 4}}, 0);
  EXPECT_EQ(is_in_shape(AxisTag::label("C"), s), 2u);
  EXPECT_EQ(is_in_shape(AxisTag::label_owned("D"), s), 3u);
  EXPECT_EQ(contains_axis(AxisTag::label("A"), s), 0u);
  EXPECT_EQ(is_in_shape(ls("A", 1), s), std::nullopt);
  EXPECT_EQ(is_in_shape(AxisTag::label("A"), BufferShape()), std::nullopt);

  BufferShape t({{ls("N", 1), 1}, {ls("H", 8), 4}}, {{ls("C", 1), 8}, {AxisTag(), 2}},
                {{ls("C", 1), 32}, {AxisTag(), 3}}, 0);
  EXPECT_EQ(contains_axis(ls("C", 1), t), 2u);  // the in-slice one, not the tail one
  EXPECT_EQ(contains_axis(ls("C", 2), t), std::nullopt);
  EXPECT_EQ(contains_axis(AxisTag(), t), 3u);
}

}  // namespace
}  // namespace npu_ir_common
