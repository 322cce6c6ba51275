// The node shape rule of second-generation vector-engine passes on the
// chip of access width 8 (half 4): the width checks at their boundaries,
// the no-op flag, reductions and the reducing filter.
#include <gtest/gtest.h>

#include "npu-config/src/global_config.h"
#include "npu-config/src/presets.h"
#include "npu-ir/src/tu_ops/corvanta/ve_pass.h"

namespace npu_ir::tu_ops::corvanta::ve_pass::shape_tests {
namespace {

using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagSize;
using npu_ir_common::BufferShape;
using vector_ops::ConcatMode;

// Puts the chip's configuration in place before each test body. output_shape takes no chip
// argument, so tests of it belong on this fixture.
class VePassShape : public ::testing::Test {
 protected:
  // The lookup is dereferenced at once, so the name must be one that from_name knows.
  VePassShape() : chip_(*npu_config::Config::from_name("corvanta")) {}

 private:
  // Held as a member so that the configuration lasts for the whole test and ends with the fixture.
  npu_config::ScopedGlobalConfig chip_;
};

AxisTagSize axis(const char* label, std::uint64_t size) {
  return AxisTagSize{AxisTag::label(label), size};
}

// Inputs start at alignment 8, so a 4 in a result shows that the operation lowered it.
BufferShape with_tail(std::uint64_t tail, std::vector<AxisTagSize> in_slice = {}) {
  return BufferShape({axis("p", 4)}, std::move(in_slice), {axis("t", tail)}, 8);
}

// Gives success a text of its own, so an unexpected success fails the comparison readably and
// error() is not called on a value.
std::string error_of(const npu_utils::Result<BufferShape>& r) {
  return r ? std::string("(no error)") : r.error().to_string();
}

TEST_F(VePassShape, WidthChecksAtTheirBoundaries) {
  // A bypass split accepts a tail of exactly 4 and lowers the alignment to 4; 5 is refused. A
  // buffering split takes the same 5 and stays at 8.
  const VePassOp split = VePassOp::Split{ConcatMode::Bypass};
  const auto at_half = output_shape(split, with_tail(4), false);
  ASSERT_TRUE(at_half);
  EXPECT_EQ(at_half->tail_shape_alignment(), 4u);
  EXPECT_EQ(error_of(output_shape(split, with_tail(5), false)),
            "tail volume should be less than 4 to use bypass mode in split layer(shape: " +
                npu_ir_common::to_string(with_tail(5)) + ")");
  EXPECT_EQ(output_shape(VePassOp::Split{ConcatMode::Buffering}, with_tail(5), false)
                ->tail_shape_alignment(),
            8u);

  // Buffering concat has the opposite bound: 4 is the smallest tail it takes.
  const VePassOp buffering = VePassOp::Concat{ConcatMode::Buffering};
  EXPECT_TRUE(output_shape(buffering, with_tail(4), false));
  // The message shows the shape at alignment 4 although the input had 8, so the expected text
  // needs a realigned copy.
  BufferShape short_tail = with_tail(3);
  short_tail.set_tail_shape_alignment(4);
  EXPECT_EQ(error_of(output_shape(buffering, with_tail(3), false)),
            "tail volume should be greater or equal to 4 to use buffering mode in concat "
            "layer(shape: " +
                npu_ir_common::to_string(short_tail) + ")");
  const auto bypass = output_shape(VePassOp::Concat{ConcatMode::Bypass}, with_tail(4), false);
  ASSERT_TRUE(bypass);
  EXPECT_EQ(bypass->tail_shape_alignment(), 8u);
  // Marked no-ops keep the shape whatever its tail.
  EXPECT_EQ(output_shape(split, with_tail(9), true).value(), with_tail(9));
  // Without the flag a tail of 1 would fail the minimum of 4, so this shows that the flag skips
  // the check.
  EXPECT_EQ(output_shape(buffering, with_tail(1), true).value(), with_tail(1));
}

TEST_F(VePassShape, ReductionsAndFilters) {
  using vector_ops::LocalReduceOp;
  // Two operations are accepted with Snoop, which leaves the shape alone. The same pair with
  // Blocking is refused, and dropping one makes it valid.
  const VePassOp two_ops =
      VePassOp::LocalReduce{{LocalReduceOp::LocalReduceMaxI, LocalReduceOp::LocalReduceMinI},
                            {},
                            true,
                            vector_ops::StoreMode::Snoop};
  EXPECT_EQ(output_shape(two_ops, with_tail(8), false).value(), with_tail(8));
  VePassOp::LocalReduce blocking = std::get<VePassOp::LocalReduce>(two_ops);
  blocking.store_mode = vector_ops::StoreMode::Blocking;
  EXPECT_EQ(error_of(output_shape(blocking, with_tail(8), false)), "not yet implemented");
  blocking.ops.pop_back();
  // No axis is tagged x, so nothing is removed, yet a blocking reduction still lowers the
  // alignment to 4.
  blocking.reduce_axes = {AxisTag::label("x")};
  const auto unmatched = output_shape(blocking, with_tail(8, {axis("s", 2)}), false).value();
  EXPECT_EQ(unmatched.tail_shape_alignment(), 4u);
  EXPECT_EQ(unmatched.in_slice_shape().size(), 1u);
  // Now the tag matches, and the reduced axis disappears from the slice.
  blocking.reduce_axes = {AxisTag::label("s")};
  EXPECT_TRUE(
      output_shape(blocking, with_tail(8, {axis("s", 2)}), false)->in_slice_shape().empty());
  EXPECT_EQ(error_of(output_shape(
                VePassOp::GlobalReduce{vector_ops::GlobalReduceOp::GlobalReduceAddF, 2, false},
                with_tail(8), false)),
            "not yet implemented");

  // The filter halves the axis it names: 6 becomes 3, 2 becomes 1 and the axis is dropped, and an
  // odd 3 is refused.
  auto filter = [](std::uint64_t size) {
    return output_shape(VePassOp::Filter{true, AxisTag::label("s")},
                        with_tail(8, {axis("s", size)}), false);
  };
  EXPECT_TRUE(filter(2)->in_slice_shape().empty());
  EXPECT_EQ(filter(6)->in_slice_shape()[0].size, 3u);
  EXPECT_EQ(error_of(filter(3)), "WithCount group size matching axis should have even number size");
  // With the flag false and no tag given, the filter leaves the shape as it was.
  EXPECT_EQ(output_shape(VePassOp::Filter{false, {}}, with_tail(8), false).value(), with_tail(8));
}

}  // namespace
}  // namespace npu_ir::tu_ops::corvanta::ve_pass::shape_tests
