// Sub-graphs nested inside operators inside graphs: a few levels decode, a
// hostile depth ends in the reader's depth error instead of exhausting the
// stack.
#include <gtest/gtest.h>

#include "npu-ir/src/common/operator/operator_kinds.h"
#include "npu-ir/src/dfg/graph.h"
#include "npu-ir/tests/program/sample_program.h"

namespace npu_ir {
namespace {

// A graph whose only operator is a SubGraph operator, `levels` deep, with
// an empty graph at the bottom.
std::vector<std::uint8_t> nested(std::size_t levels) {
  testing::ByteBuilder b;
  for (std::size_t i = 0; i < levels; ++i) {
    b.u64(0).u64(0).u64(0).u64(1);     // no tensors, inputs, outputs; one operator
    b.str("").u32(126).u64(0).u64(0);  // SubGraph operator without inputs or outputs
  }
  b.u64(0).u64(0).u64(0).u64(0);
  return b.take();
}

TEST(NestedGraph, FewLevelsDecode) {
  auto g = Graph::from_bytes(nested(5));
  ASSERT_TRUE(g.has_value()) << g.error().to_string();
  const Operator* op = &g->operators.at(0);
  for (int level = 1; level < 5; ++level) {
    const auto& k = op->option.as<op::SubGraph>();
    ASSERT_EQ(k.inner->operators.size(), 1u);
    op = &k.inner->operators[0];
  }
  EXPECT_TRUE(op->option.as<op::SubGraph>().inner->operators.empty());
  EXPECT_EQ(codec::encode(*g), nested(5));
}

TEST(NestedGraph, HostileDepthIsRefused) {
  auto g = Graph::from_bytes(nested(1000));
  ASSERT_FALSE(g.has_value());
  EXPECT_EQ(g.error().to_string(), "nesting deeper than 128 levels");
}

}  // namespace
}  // namespace npu_ir
