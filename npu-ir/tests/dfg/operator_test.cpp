// The printed forms of Operator and the tensor lists the graph tables take
// from it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "npu-ir/src/common/operator/operator_inputs.h"
#include "npu-ir/src/common/operator/operator_kinds.h"
#include "npu-ir/src/common/operator/operator_print.h"
#include "npu-ir/src/dfg/operator.h"
#include "npu-ir/src/dfg/operator_tensors.h"
#include "npu-ir/src/lir/execution.h"
#include "npu-ir/tests/program/sample_program.h"

namespace npu_ir {
namespace {

TEST(OperatorPrint, DisplayIsSummaryThenNameSegments) {
  struct Case {
    Operator op;
    std::string_view text;
  };
  const Case cases[] = {
      {testing::add_operator("block/add", 1, 2, 3), "Add\nname: block\n  /add\n"},
      {testing::add_operator("", 1, 2, 3), "Add\nname: \n"},
      {testing::sigmoid_operator("a/b/c", 1, 2), "Sigmoid\nname: a\n  /b\n  /c\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt::format("{}", c.op), c.text);
}

TEST(OperatorPrint, DebugIsNameThenOption) {
  const Operator op = testing::add_operator("x", 1, 2, 3);
  EXPECT_EQ(npu_utils::debug(op),
            "Operator { name: \"x\", option: " + npu_utils::debug(op.option) + " }");
}

TEST(OperatorTensors, SpecHoldingAnotherKindNeverStops) {
  op::CorvantaCommandSpec spec;
  *spec.inner = OperatorOption(op::Add{{1}, {2}, {3}});
  const OperatorOption option(std::move(spec));
  std::vector<TensorIndex> in;
  std::vector<TensorIndex> out;
  EXPECT_NO_THROW(in = operator_input_tensors(option));
  EXPECT_NO_THROW(out = operator_output_tensors(option));
  EXPECT_EQ(in, (std::vector<TensorIndex>{{1}, {2}}));
  EXPECT_EQ(out, (std::vector<TensorIndex>{{3}}));

  op::CorvantaCommand command;
  command.sram_inputs = {{4}};
  command.outputs = {{5}};
  op::CorvantaCommandSpec good;
  *good.inner = OperatorOption(std::move(command));
  const OperatorOption wrapped(std::move(good));
  EXPECT_EQ(operator_input_tensors(wrapped), (std::vector<TensorIndex>{{4}}));
  EXPECT_EQ(operator_output_tensors(wrapped), (std::vector<TensorIndex>{{5}}));
}

// The graph feeds an Einsum's task its bias, which the operator's own input
// list leaves out: without it the task would compute without the bias.
TEST(OperatorTensors, EinsumReadsItsBias) {
  op::Einsum einsum{{{1}, {2}}, {3}, {"ij", "jk"}, "ik", std::nullopt, ""};
  EXPECT_EQ(operator_input_tensors(einsum), (std::vector<TensorIndex>{{1}, {2}}));
  einsum.bias_opt = TensorIndex{4};
  EXPECT_EQ(operator_input_tensors(einsum), (std::vector<TensorIndex>{{1}, {2}, {4}}));
  EXPECT_EQ(inputs(einsum).value(), (std::vector<TensorIndex>{{1}, {2}}));
  EXPECT_EQ(operator_output_tensors(einsum), (std::vector<TensorIndex>{{3}}));
}

}  // namespace
}  // namespace npu_ir

namespace npu_ir {
namespace {

TEST(OperatorPrint, NestedOperatorsReadTheSame) {
  const Operator op = testing::sigmoid_operator("s", 1, 2);
  EXPECT_EQ(codec::debug_string(op), npu_utils::debug(op));
  EXPECT_EQ(codec::debug_string(ExecutionStep(op)), "Operator(" + npu_utils::debug(op) + ")");
}

}  // namespace
}  // namespace npu_ir
