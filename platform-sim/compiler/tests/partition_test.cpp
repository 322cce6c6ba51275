// Partitioning multi-node graphs: native runs and sub-model runs in the
// model's order, what falls back to one whole-model sub-model, outputs
// listed twice and nodes writing several outputs.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "npu-config/src/presets.h"
#include "platform-sim/compiler/src/model_reading.h"
#include "platform-sim/compiler/src/placement.h"
#include "platform-sim/compiler/src/program_builder.h"
#include "platform-sim/compiler/tests/onnx_graph.h"

namespace platform_sim::bridge {
namespace {

using namespace testing;

struct Placed {
  PlacementReport report;
  // The program's operators: name and kind.
  std::vector<std::pair<std::string, std::string>> operators;
};

Placed place(const Graph& g) {
  onnx::ModelProto inferred;
  auto model = read_model(g.bytes(), 0, &inferred);
  if (!model) {
    ADD_FAILURE() << model.error();
    return {};
  }
  ProgramBuilder builder(npu_config::tamrel_preset());
  Placed out{add_placed_model(builder, *model, inferred), {}};
  for (const auto& op : builder.executable().low_level_ir.external_operators)
    out.operators.emplace_back(std::string(op.name.view()), std::string(op.option.name()));
  return out;
}

using Kinds = std::vector<std::pair<std::string, std::string>>;

TEST(Partition, NativeRunsAndSubModelRunsInTheModelsOrder) {
  Graph g;
  g.input("x", {2, 3})
      .node("Relu", {"x"}, {"a"}, {}, "", "first")
      .node("Hardmax", {"a"}, {"b"}, {}, "", "odd")
      .node("Hardmax", {"b"}, {"c"}, {}, "", "odder")
      .node("Relu", {"c"}, {"y"}, {}, "", "last")
      .output("y");
  const Placed p = place(g);
  EXPECT_EQ(p.report.nodes, 4u);
  EXPECT_EQ(p.report.native, 2u);
  EXPECT_EQ(p.report.sub_models, 1u);
  EXPECT_FALSE(p.report.whole_model);
  EXPECT_EQ(p.report.sub_model_reasons.at({"Hardmax", "no native kind"}), 2u);
  EXPECT_EQ(p.operators,
            (Kinds{{"first", "Requantize"}, {"g/part0", "OnnxRuntime"}, {"last", "Requantize"}}));
}

TEST(Partition, WhatCannotBeSplitRunsWhole) {
  Graph none;
  none.input("x", {2, 3}).node("Hardmax", {"x"}, {"y"}).output("y");
  const Placed p = place(none);
  ASSERT_TRUE(p.report.whole_model);
  EXPECT_EQ(*p.report.whole_model, "no node is placed natively");
  EXPECT_EQ(p.report.native, 0u);
  EXPECT_EQ(p.report.sub_models, 1u);
  EXPECT_EQ(p.operators, (Kinds{{"g", "OnnxRuntime"}}));

  // An output that is a model input: no node's result.
  Graph through;
  through.input("x", {2, 3}).node("Relu", {"x"}, {"y"}).output("y").output("x", kFloat, Dims{2, 3});
  const Placed q = place(through);
  ASSERT_TRUE(q.report.whole_model);
  EXPECT_EQ(*q.report.whole_model, "output \"x\" is no node's result");
}

TEST(Partition, RowsWithinABoundOfOnnxRuntimeAreCounted) {
  // Exp's row states 4 ulp, MatMul's 1e-5 relative; Relu's is exact.
  using Bounded = std::map<std::pair<std::string, std::string>, std::size_t>;
  Graph g;
  g.input("x", {2, 2})
      .node("Exp", {"x"}, {"a"})
      .node("Relu", {"a"}, {"b"})
      .node("Exp", {"b"}, {"c"})
      .node("MatMul", {"c", "x"}, {"d"})
      .node("Hardmax", {"d"}, {"y"})
      .output("y");
  const Placed p = place(g);
  EXPECT_EQ(p.report.native, 4u);
  EXPECT_EQ(p.report.bounded_rows,
            (Bounded{{{"Exp", "4 ulp"}, 2}, {{"MatMul", "1e-5 relative"}, 1}}));

  // A model that runs whole applies no row.
  Graph whole;
  whole.input("x", {2, 3}).node("Exp", {"x"}, {"y"}).output("y").output("x", kFloat, Dims{2, 3});
  const Placed q = place(whole);
  ASSERT_TRUE(q.report.whole_model);
  EXPECT_EQ(q.report.bounded_rows, Bounded{});
}

TEST(Partition, NodesOfSeveralOutputs) {
  // A Split writes one Slice per output.
  Graph split;
  split.input("x", {4, 2})
      .initializer(int64_tensor("parts", {2}, {1, 3}))
      .node("Split", {"x", "parts"}, {"a", "b"}, {integer("axis", 0)}, "", "split")
      .output("a")
      .output("b");
  const Placed s = place(split);
  EXPECT_EQ(s.report.native, 1u);
  EXPECT_EQ(s.report.sub_models, 0u);
  EXPECT_EQ(s.operators, (Kinds{{"split", "Slice"}, {"split/1", "Slice"}}));

  // A TopK (no row) is one sub-model with both outputs, read by native nodes.
  Graph topk;
  topk.input("x", {2, 5})
      .initializer(int64_tensor("k", {1}, {2}))
      .node("TopK", {"x", "k"}, {"v", "i"}, {}, "", "top")
      .node("Relu", {"v"}, {"y"}, {}, "", "relu")
      .output("y")
      .output("i", kInt64);
  const Placed t = place(topk);
  EXPECT_EQ(t.report.native, 1u);
  EXPECT_EQ(t.report.sub_models, 1u);
  EXPECT_EQ(t.operators, (Kinds{{"g/part0", "OnnxRuntime"}, {"relu", "Requantize"}}));
}

TEST(Partition, OutputsListedTwice) {
  // A node's result listed twice is refused (the program holds one tensor
  // a name; the earlier output was never written).
  Graph twice;
  twice.input("x", {2}).node("Relu", {"x"}, {"y"}).output("y").output("y");
  const auto refused = read_model(twice.bytes(), 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "output \"y\" of model 0 is listed twice (outputs 0 and 1); each output needs a tensor "
            "of its own (an Identity writes the second)");
  // An input passed through twice is copied to each.
  Graph passed;
  passed.input("x", {2}).output("x", kFloat, Dims{2}).output("x", kFloat, Dims{2});
  const auto read = read_model(passed.bytes(), 0);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->outputs.size(), 2u);
}

}  // namespace
}  // namespace platform_sim::bridge
