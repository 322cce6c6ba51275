// Printed forms of primitive operators.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "npu-ir-common/src/velkops/primitive_operator.h"

namespace npu_ir_common {
namespace {

TEST(PrimitiveOperatorPrinting, DisplayAndDebugForms) {
  struct Case {
    PrimitiveOperator op;
    const char* display;
    const char* debug;
  };
  // The display form puts the axis or permutation list on a second line, and Reduce also names its
  // kind on the first. An empty list still prints as [], so the line is not dropped.
  const std::vector<Case> cases = {
      {primitive::Noop{}, "Noop", "Noop"},
      {primitive::Sqrt{}, "Sqrt", "Sqrt"},
      {primitive::Stride{}, "Stride", "Stride"},
      {primitive::Broadcast{.axes = {2}}, "Broadcast\n[2]", "Broadcast { axes: [2] }"},
      {primitive::Permute{.permutation = {1, 0, 2}}, "Permute\n[1, 0, 2]",
       "Permute { permutation: [1, 0, 2] }"},
      {primitive::Reduce{.axes = {0, 3}, .op_kind = PrimitiveReduceKind::Min},
       "Reduce with Min\n[0, 3]", "Reduce { axes: [0, 3], op_kind: Min }"},
      {primitive::Reduce{.axes = {}, .op_kind = PrimitiveReduceKind::Add}, "Reduce with Add\n[]",
       "Reduce { axes: [], op_kind: Add }"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fmt::format("{}", c.op), c.display);
    EXPECT_EQ(npu_utils::debug(c.op), c.debug);
  }
}

TEST(PrimitiveOperatorPrinting, NamesFollowTheVariantIndex) {
  // Samples of the alternatives' positions. Inserting an operator ahead of one of them shifts its
  // index and fails here.
  EXPECT_EQ(PrimitiveOperator(primitive::Broadcast{}).index(), 2u);
  EXPECT_EQ(PrimitiveOperator(primitive::Permute{}).index(), 9u);
  EXPECT_EQ(PrimitiveOperator(primitive::Reduce{}).index(), 12u);
  EXPECT_EQ(PrimitiveOperator(primitive::Sub{}).index(), 16u);
  EXPECT_EQ(PrimitiveOperator(primitive::Sub{}).name(), "Sub");
  EXPECT_EQ(primitive_reduce_kind_name(PrimitiveReduceKind::Max), "Max");
  // The value 6 names no reduce kind. The lookup has to answer "?" for it instead of reading past
  // its names.
  EXPECT_EQ(primitive_reduce_kind_name(static_cast<PrimitiveReduceKind>(6)), "?");
}

}  // namespace
}  // namespace npu_ir_common
