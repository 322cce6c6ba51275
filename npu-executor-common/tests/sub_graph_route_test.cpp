// The sub-graph route and what it is built from: the dependency graph and
// evaluation order, the output store, two chained ONNX Runtime operators, the
// wrapping of an inner operator's error, and a cycle refused.
#include <gtest/gtest.h>

#include "npu-executor-common/src/operator/calculate/execute_operator.h"
#include "npu-executor-common/src/operator/calculate/store_outputs.h"
#include "npu-executor-common/src/operator/calculate/sub_model_cache.h"
#include "npu-executor-common/tests/fixture.h"
#include "npu-ir/src/common/operator/kinds/device_command.h"
#include "npu-ir/src/common/operator/kinds/elementwise.h"
#include "npu-ir/src/dfg/dependency_graph.h"
#include "npu-ir/src/tu_ops/corvanta/command.h"
#include "oskavel-telemetry/src/capture.h"

namespace {

using namespace npu_executor;
using namespace npu_executor::testing;
using npu_ir::OperatorOption;

// Inner tensors: x 10, y 11, t 12, z 13, model 20; t = x + y, z = t + y,
// listed consumer first so that only the data flow orders them.
npu_ir::SubGraph adder(std::int64_t n) {
  npu_ir::SubGraph g;
  const auto un = static_cast<std::uint64_t>(n);
  for (std::uint64_t t : {10, 11, 12, 13})
    g.tensors.insert(ix(t), empty_tensor<float>(UnlabeledShape{{un}}));
  g.tensors.insert(ix(20), model_tensor(onnxrt::testing::add_model(onnx::TensorProto::FLOAT, {n})));
  g.inputs = {ix(10), ix(11), ix(14)};  // 14: bound only when the operator lists three inputs
  g.outputs = {ix(13)};
  g.operators.push_back({"second", onnx_op({ix(12), ix(11)}, {ix(13)}, ix(20))});
  g.operators.push_back({"first", onnx_op({ix(10), ix(11)}, {ix(12)}, ix(20))});
  return g;
}

npu_ir::op::SubGraph sub_graph_op(npu_ir::SubGraph inner) {
  npu_ir::op::SubGraph op;
  op.inputs = {ix(1), ix(2)};
  op.outputs = {ix(3)};
  op.inner = std::move(inner);
  return op;
}

TEST(DependencyGraph, ChainOfThreeHasTwoEdgesAndOrdersByDataFlow) {
  npu_ir::Graph g;
  g.operators.push_back({"c", npu_ir::op::Sigmoid{ix(2), ix(3)}});
  g.operators.push_back({"a", npu_ir::op::Sigmoid{ix(0), ix(1)}});
  g.operators.push_back({"b", npu_ir::op::Sigmoid{ix(1), ix(2)}});
  g.operators.push_back({"free", npu_ir::op::Sigmoid{ix(7), ix(8)}});
  g.outputs = {ix(3)};
  g.derive_tables();
  const auto deps = npu_ir::build_dependency_graph(g);
  EXPECT_EQ(deps.node_count, 4u);
  EXPECT_EQ(deps.edges, (std::vector<npu_ir::DependencyGraph::Edge>{{2, 0}, {1, 2}}));
  EXPECT_EQ(npu_ir::evaluation_order(g), (std::vector<std::size_t>{3, 1, 2, 0}));

  g.operators[1].option = npu_ir::op::Sigmoid{ix(3), ix(1)};  // a now reads c's output
  g.derive_tables();
  EXPECT_EQ(npu_ir::evaluation_order(g).error().to_string(),
            "operator#0 waits on a cycle of operators");
}

// The order is a stack walk: seeded in list order, the last pushed first,
// an operator's readers pushed in the reverse of their edge order.
TEST(DependencyGraph, EvaluationOrderWalksAStack) {
  using npu_ir::op::Add;
  using npu_ir::op::Sigmoid;
  const struct {
    const char* name;
    std::vector<OperatorOption> operators;
    std::vector<std::size_t> order;
  } cases[] = {
      {"empty", {}, {}},
      {"independent",
       {Sigmoid{ix(0), ix(1)}, Sigmoid{ix(2), ix(3)}, Sigmoid{ix(4), ix(5)}},
       {2, 1, 0}},
      {"chain", {Sigmoid{ix(0), ix(1)}, Sigmoid{ix(1), ix(2)}, Sigmoid{ix(2), ix(3)}}, {0, 1, 2}},
      {"two readers",
       {Sigmoid{ix(0), ix(1)}, Sigmoid{ix(1), ix(2)}, Sigmoid{ix(1), ix(3)}},
       {0, 1, 2}},
      {"double use",
       {Sigmoid{ix(0), ix(1)}, Add{ix(1), ix(1), ix(2)}, Sigmoid{ix(5), ix(6)}},
       {2, 0, 1}},
      {"reader listed first",
       {Add{ix(1), ix(3), ix(4)}, Sigmoid{ix(0), ix(1)}, Sigmoid{ix(2), ix(3)}},
       {2, 1, 0}},
  };
  for (const auto& c : cases) {
    npu_ir::Graph g;
    for (const auto& option : c.operators) g.operators.push_back({"op", option});
    g.derive_tables();
    EXPECT_EQ(npu_ir::evaluation_order(g), c.order) << c.name;
  }
}

TEST(SubGraphRoute, TwoChainedOnnxRuntimeOperators) {
  TensorMap tensors = add_map(4);
  oskavel_telemetry::ScopedCapture capture;
  SubModelCache cache;
  auto out = execute_operator(sub_graph_op(adder(4)), tensors, {.sub_models = &cache});
  ASSERT_TRUE(out) << out.error().chain_string();
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ((*out)[0].index, ix(3));
  EXPECT_FALSE((*out)[0].shape);
  // z = x + 2y with x = 0, 0.5, 1, 1.5 and y = 100, 99, 98, 97.
  EXPECT_EQ(values_of<float>((*out)[0].buffer), (std::vector<float>{200, 198.5f, 197, 195.5f}));
  EXPECT_EQ(cache.size(), 1u);  // one model, shared by both operators

  std::vector<std::string> messages;
  for (const auto& e : capture.events()) messages.push_back(e.message);
  EXPECT_EQ(messages[0], "graph::Calculator::calculate_operator(1)");
  EXPECT_EQ(messages[2], "graph::Calculator::calculate_operator(0)");
  EXPECT_EQ(messages.back().rfind("elapsed time for calculate SubGraph: ", 0), 0u);
}

TEST(SubGraphRoute, InnerErrorsAreWrappedPerLevelAndCyclesRefused) {
  TensorMap tensors = add_map(4);
  npu_ir::SubGraph failing = adder(4);
  // A command the host never runs, in the place of the adder's operator #1.
  npu_ir::op::CorvantaCommand command;
  command.sram_inputs = {ix(10)};
  command.outputs = {ix(12)};
  command.inner = npu_ir::tu_ops::corvanta::Command::Void{};
  failing.operators[1].option = command;
  auto once = execute_operator(sub_graph_op(failing), tensors, {});
  ASSERT_FALSE(once);
  EXPECT_EQ(
      once.error().chain_string(),
      "calculating operator#1 failed.\n\nCaused by:\n    Void command shall not be translated. "
      "This is only for testing scheduling and allocation.");

  // The failing graph nested as operator 0 of another.
  npu_ir::SubGraph outer;
  for (std::uint64_t t : {10, 11, 13})
    outer.tensors.insert(ix(t), empty_tensor<float>(UnlabeledShape{{4}}));
  outer.inputs = {ix(10), ix(11)};
  outer.outputs = {ix(13)};
  npu_ir::op::SubGraph nested = sub_graph_op(failing);
  nested.inputs = {ix(10), ix(11)};
  nested.outputs = {ix(13)};
  outer.operators.push_back({"nested", nested});
  auto twice = execute_operator(sub_graph_op(outer), tensors, {});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().chain_string(),
            "calculating operator#0 failed.\n\nCaused by:\n    calculating operator#1 "
            "failed.\n\nCaused by:\n    Void command shall not be translated. This is only for "
            "testing scheduling and allocation.");

  npu_ir::SubGraph cycle = adder(4);
  cycle.operators[1].option = onnx_op({ix(13), ix(11)}, {ix(12)}, ix(20));
  EXPECT_EQ(execute_operator(sub_graph_op(cycle), tensors, {}).error().to_string(),
            "operator#0 waits on a cycle of operators");
}

TEST(SubGraphRoute, BindsOnlyThePairedInputsAndChecksThem) {
  TensorMap tensors = add_map(4);
  npu_ir::op::SubGraph three = sub_graph_op(adder(4));
  three.inputs = {ix(1), ix(2), ix(1)};  // binds x, y, and 14, which the graph lacks
  EXPECT_EQ(execute_operator(three, tensors, {}).error().to_string(), "no tensor exists for 14");
  // An outer buffer that does not fit the inner tensor fails its validation.
  npu_ir::SubGraph wide = adder(4);
  wide.tensors.insert(ix(10), empty_tensor<float>(UnlabeledShape{{5}}));
  EXPECT_FALSE(execute_operator(sub_graph_op(wide), tensors, {}));
}

TEST(StoreOutputs, OnChipTensorsAreSkippedOnRequestAndDynamicShapesDetermined) {
  TensorMap tensors;
  tensors.insert(ix(1), tensor_of<float>({2}, {1, 2}));
  tensors.insert(
      ix(2),
      empty_tensor<float>(UnlabeledShape{{2}}).with_buffer_type(npu_ir_common::BufferType::Vrf));
  tensors.insert(
      ix(3),
      empty_tensor<float>(UnlabeledShape{{2}}).with_buffer_type(npu_ir_common::BufferType::Dram));
  tensors.insert(ix(4), empty_tensor<float>(npu_ir_common::DynamicShape::undetermined(2)));
  const Buffer data = Buffer::from_vec(std::vector<float>{5, 6});
  auto guard = operator_executor().override_with(
      [&](const OperatorOption&, const TensorMap&,
          const OperatorContext&) -> npu_utils::Result<std::vector<OperatorOutput>> {
        return std::vector<OperatorOutput>{
            {data, ix(2), {}},
            {data, ix(3), {}},
            {data, ix(4), TensorShape(npu_ir_common::DynamicShape::determined({1, 2}))},
            {data, ix(5), {}}};
      });
  const OperatorOption any = npu_ir::op::Sigmoid{ix(1), ix(2)};
  auto stored = execute_and_store_outputs(any, tensors, /*skip_on_chip=*/true, {});
  EXPECT_EQ(stored.error().to_string(), "no tensor exists for 5");  // after the others
  EXPECT_TRUE(tensors[ix(2)].buffer().is_empty());
  EXPECT_TRUE(tensors[ix(3)].buffer().shares_storage_with(data));
  EXPECT_EQ(tensors[ix(4)].shape(), TensorShape(npu_ir_common::DynamicShape::determined({1, 2})));
  ASSERT_FALSE(execute_and_store_outputs(any, tensors, /*skip_on_chip=*/false, {}));
  EXPECT_TRUE(tensors[ix(2)].buffer().shares_storage_with(data));
}

}  // namespace
