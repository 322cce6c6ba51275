// An executable whose steps hold one operator of each nested family (a
// tensor-unit command, a vector-engine pass program, an ATen operator) and a
// sub-graph operator decodes whole and encodes back to the same bytes.
#include <gtest/gtest.h>

#include "npu-ir/src/common/aten/aten_codecs.h"
#include "npu-ir/src/common/operator/operator_kinds.h"
#include "npu-ir/src/oskavel_ir/oskavel_ir.h"
#include "npu-ir/src/tu_ops/corvanta/command.h"
#include "npu-ir/src/vector_ops/pass_ops.h"
#include "npu-ir/tests/codec/testing.h"
#include "npu-ir/tests/program/sample_program.h"

namespace npu_ir {
namespace {

using codec::testing::to_hex;

// Adds a second PE execution to the sample executable, with steps that use operators whose options
// contain further records, and round-trips the result through the container. Each operator builder
// sets a few tensor indexes and leaves the rest at their defaults. The indexes chain the steps:
// the command writes 5, the pass turns 5 into 7, the ATen operator writes 8 and the sub-graph
// writes 9, which is stored. Two more tests pin the bytes of single steps.
Operator command_operator() {
  op::CorvantaCommand k;
  k.sram_inputs = {{1}};
  k.trf = TensorIndex{2};
  k.vacc = TensorIndex{4};
  k.outputs = {{5}, {6}};
  return Operator{"tu/command", OperatorOption(std::move(k))};
}

// The output here is a single tensor index, unlike the output lists of the other operators.
Operator pass_operator() {
  op::LowLevelPassOps k;
  k.inputs = {{5}};
  k.output = {7};
  return Operator{"ve/pass", OperatorOption(std::move(k))};
}

// The inner operator stays at its default, since these tests are about what surrounds it.
Operator aten_operator() {
  op::Aten k;
  k.inputs = {{7}, {1}};
  k.outputs = {{8}};
  return Operator{"aten", OperatorOption(std::move(k))};
}

// The inner graph numbers its tensors separately: its sigmoid goes from 0 to 1, while the operator
// around it goes from 8 to 9.
Operator sub_graph_operator() {
  op::SubGraph k;
  k.inputs = {{8}};
  k.outputs = {{9}};
  *k.inner = SubGraph{{}, {{0}}, {{1}}, {testing::sigmoid_operator("inner", 0, 1)}};
  return Operator{"sub", OperatorOption(std::move(k))};
}

Executable families_executable() {
  Executable e = testing::sample_executable();
  Execution x;
  x.steps = {ExecutionStep(Load{{1}, 0}),    ExecutionStep(command_operator()),
             ExecutionStep::barrier(),       ExecutionStep(pass_operator()),
             ExecutionStep(aten_operator()), ExecutionStep(sub_graph_operator()),
             ExecutionStep(Store{0, {9}})};
  // This lands after the sample's own PE execution, which is why the test below looks at index 1.
  e.low_level_ir.pe_executions.push_back(PeExecution{{x}, {}});
  // External operators are encoded without the step index in front, so the nested record is
  // covered in that place too.
  e.low_level_ir.external_operators.push_back(aten_operator());
  return e;
}

TEST(OperatorFamilies, ExecutableDecodesWholeAndEncodesBack) {
  const Executable e = families_executable();
  const auto container = OskavelIr::enf(e).to_bytes();
  auto ir = OskavelIr::from_bytes(container);
  ASSERT_TRUE(ir.has_value()) << ir.error().to_string();
  auto back = Executable::try_from(*ir);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, e);
  EXPECT_EQ(to_hex(OskavelIr::enf(*back).to_bytes()), to_hex(container));

  const auto& steps = back->low_level_ir.pe_executions[1].executions[0].steps;
  ASSERT_EQ(steps.size(), 7u);
  EXPECT_EQ(steps[1].as_operator()->option.name(), "CorvantaCommand");
  EXPECT_EQ(steps[3].as_operator()->option.name(), "LowLevelPassOps");
  EXPECT_EQ(steps[4].as_operator()->option.name(), "Aten");
  EXPECT_EQ(steps[5].as_operator()->option.name(), "SubGraph");
  codec::testing::expect_prefixes_fail<Executable>(codec::encode(e));
}

TEST(OperatorFamilies, AtenStepLaysOutAroundItsInnerOperator) {
  const Operator a = aten_operator();
  testing::ByteBuilder b;
  // Step variant 0 marks an operator; its name and the kind number 130 follow.
  b.u32(0).str("aten").u32(130);
  // Two inputs, 7 and 1, then one output, 8.
  b.u64(2).u64(7).u64(1).u64(1).u64(8);
  // The inner operator is encoded by the codec itself, so its own layout is not checked here.
  b.raw(codec::encode(*a.option.as<op::Aten>().inner));
  EXPECT_EQ(to_hex(codec::encode(ExecutionStep(a))), to_hex(b.bytes()));
}

TEST(OperatorFamilies, SubGraphStepHoldsTheGraphRecord) {
  const Operator s = sub_graph_operator();
  testing::ByteBuilder b;
  b.u32(0).str("sub").u32(126);
  b.u64(1).u64(8).u64(1).u64(9);
  // The inner graph: no tensors, one input 0, one output 1, and a count of one operator.
  b.u64(0).u64(1).u64(0).u64(1).u64(1).u64(1);
  testing::put_sigmoid(b, "inner", 0, 1);
  EXPECT_EQ(to_hex(codec::encode(ExecutionStep(s))), to_hex(b.bytes()));
}

}  // namespace
}  // namespace npu_ir
