// The operator-execution seam: the default answers every kind with an error
// naming it; a scoped override answers instead, and its end restores the
// default.
#include <gtest/gtest.h>

#include "npu-executor-common/src/execute_operator.h"
#include "npu-ir/src/common/operator/kinds/data_movement.h"
#include "npu-ir/src/common/operator/kinds/elementwise.h"

namespace {

using npu_executor::execute_operator;
using npu_executor::OperatorOutput;
using npu_ir_common::TensorIndex;
using npu_ir_common::TensorMap;

TEST(ExecuteOperator, DefaultNamesTheKindItCannotCalculate) {
  TensorMap tensors;
  for (npu_ir::OperatorOption option :
       {npu_ir::OperatorOption(npu_ir::op::Add{}), npu_ir::OperatorOption(npu_ir::op::Sigmoid{})}) {
    auto result = execute_operator(option, tensors);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(),
              fmt::format("no host calculation for the operator kind {}", option.name()));
  }
}

TEST(ExecuteOperator, ScopedOverrideAnswersUntilItEnds) {
  TensorMap tensors;
  npu_ir::OperatorOption add = npu_ir::op::Add{TensorIndex{1}, TensorIndex{2}, TensorIndex{3}};
  {
    auto guard = npu_executor::operator_executor().override_with(
        [](const npu_ir::OperatorOption& option,
           TensorMap&) -> npu_utils::Result<std::vector<OperatorOutput>> {
          return std::vector<OperatorOutput>{{option.as<npu_ir::op::Add>().output, {}}};
        });
    auto result = execute_operator(add, tensors);
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->size(), 1u);
    EXPECT_EQ((*result)[0].index, TensorIndex{3});
  }
  EXPECT_FALSE(execute_operator(add, tensors).has_value());
}

}  // namespace
