// Partitioning multi-node graphs: native runs and sub-model runs in the
// model's order, what falls back to one whole-model sub-model, outputs
// listed twice and nodes writing several outputs.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "npu-config/src/presets.h"
#include "npu-ir-common/src/axis/layout_params.h"
#include "npu-ir/src/common/operator/kinds/sub_model.h"
#include "platform-sim/compiler/bridge/sub_model_check.h"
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
  // Each operator's clipping, for the kinds that hold one.
  std::vector<std::optional<npu_ir_common::Clipping>> clippings;
};

Placed place(const Graph& g, const SubModelCheck& check = {}) {
  onnx::ModelProto inferred;
  auto model = read_model(g.bytes(), 0, &inferred);
  if (!model) {
    ADD_FAILURE() << model.error();
    return {};
  }
  ProgramBuilder builder(npu_config::tamrel_preset());
  Placed out{add_placed_model(builder, *model, inferred, check), {}, {}};
  for (const auto& op : builder.executable().low_level_ir.external_operators) {
    out.operators.emplace_back(std::string(op.name.view()), std::string(op.option.name()));
    const npu_ir_common::Clipping* clipping = op.option.clipping();
    out.clippings.push_back(clipping != nullptr ? std::optional(*clipping) : std::nullopt);
  }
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

TEST(Partition, AReluOrClipThatAloneReadsAConvIsTheConvsClipping) {
  // The Conv kind holds its result within its clipping as the Requantize
  // would, with the same bytes: the node is counted as placed natively, as
  // before, but runs as no operator of its own.
  const double inf = std::numeric_limits<double>::infinity();
  const double lowest = std::numeric_limits<float>::lowest();
  const double largest = std::numeric_limits<float>::max();
  using Clippings = std::vector<std::optional<npu_ir_common::Clipping>>;
  struct Row {
    std::string label;
    std::function<void(Graph&)> after;
    std::size_t native;
    Kinds operators;
    Clippings clippings;
  };
  const npu_ir_common::Clipping none{};
  const std::vector<Row> rows = {
      {"relu", [](Graph& g) { g.node("Relu", {"c"}, {"y"}, {}, "", "relu").output("y"); }, 2,
       Kinds{{"conv", "Conv"}}, Clippings{npu_ir_common::Clipping{0.0, inf}}},
      {"clip",
       [](Graph& g) {
         g.initializer(float_tensor("lo", {}, {-1.5f}))
             .initializer(float_tensor("hi", {}, {6.0f}))
             .node("Clip", {"c", "lo", "hi"}, {"y"}, {}, "", "clip")
             .output("y");
       },
       2, Kinds{{"conv", "Conv"}}, Clippings{npu_ir_common::Clipping{-1.5, 6.0}}},
      {"clip without bounds",
       [](Graph& g) { g.node("Clip", {"c"}, {"y"}, {}, "", "clip").output("y"); }, 2,
       Kinds{{"conv", "Conv"}}, Clippings{npu_ir_common::Clipping{lowest, largest}}},
      // The Conv's result is read by another node too, or is an output.
      {"read twice",
       [](Graph& g) {
         g.node("Relu", {"c"}, {"r"}, {}, "", "relu")
             .node("Add", {"c", "r"}, {"y"}, {}, "", "add")
             .output("y");
       },
       3, Kinds{{"conv", "Conv"}, {"relu", "Requantize"}, {"add", "Add"}},
       Clippings{none, npu_ir_common::Clipping{0.0, inf}, std::nullopt}},
      {"an output",
       [](Graph& g) { g.node("Relu", {"c"}, {"y"}, {}, "", "relu").output("y").output("c"); }, 2,
       Kinds{{"conv", "Conv"}, {"relu", "Requantize"}},
       Clippings{none, npu_ir_common::Clipping{0.0, inf}}},
      // A Relu of a Relu stays a Requantize of its own.
      {"relu of relu",
       [](Graph& g) {
         g.node("Relu", {"c"}, {"r"}, {}, "", "relu")
             .node("Relu", {"r"}, {"y"}, {}, "", "again")
             .output("y");
       },
       3, Kinds{{"conv", "Conv"}, {"again", "Requantize"}},
       Clippings{npu_ir_common::Clipping{0.0, inf}, npu_ir_common::Clipping{0.0, inf}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Graph g;
    g.input("x", {1, 2, 3, 3})
        .initializer(float_tensor("w", {2, 2, 1, 1}, {1, -1, 0.5f, 2}))
        .node("Conv", {"x", "w"}, {"c"}, {}, "", "conv");
    row.after(g);
    const Placed p = place(g);
    EXPECT_FALSE(p.report.whole_model);
    EXPECT_EQ(p.report.native, row.native);
    EXPECT_EQ(p.report.sub_models, 0u);
    EXPECT_EQ(p.operators, row.operators);
    EXPECT_EQ(p.clippings, row.clippings);
  }
}

TEST(Partition, ASubModelComputesTheConstantsItReads) {
  // Exp of a constant is not folded (ONNX Runtime approximates it): the
  // Hardmax's sub-model computes it itself, from the constant, instead of
  // reading it as a run-time input; the native Exp stays for the native Add.
  auto model = [](bool native_reader) {
    Graph g;
    g.input("x", {2, 3})
        .initializer(float_tensor("c", {2, 3}, {0.5f, 1, 1.5f, 2, 2.5f, 3}))
        .node("Exp", {"c"}, {"e"}, {}, "", "exp")
        .node("Hardmax", {"e"}, {"h"}, {}, "", "odd");
    if (native_reader)
      g.node("Add", {"x", "e"}, {"a"}, {}, "", "add").node("Add", {"a", "h"}, {"y"}, {}, "", "sum");
    else
      g.node("Add", {"x", "h"}, {"y"}, {}, "", "sum");
    return g.output("y");
  };
  auto sub_model_inputs = [](const Placed& p, const Graph& g) {
    onnx::ModelProto inferred;
    auto read = read_model(g.bytes(), 0, &inferred);
    ProgramBuilder builder(npu_config::tamrel_preset());
    add_placed_model(builder, *read, inferred);
    for (const auto& op : builder.executable().low_level_ir.external_operators)
      if (const auto* sub = op.option.get_if<npu_ir::op::OnnxRuntime>()) return sub->inputs.size();
    ADD_FAILURE() << "no sub-model among " << p.operators.size() << " operators";
    return std::size_t{99};
  };
  const Graph shared = model(true);
  const Placed both = place(shared);
  EXPECT_EQ(both.operators,
            (Kinds{{"exp", "Exp"}, {"g/part0", "OnnxRuntime"}, {"add", "Add"}, {"sum", "Add"}}));
  EXPECT_EQ(sub_model_inputs(both, shared), 0u);

  // Read by the sub-model alone, the native Exp is left out.
  const Graph alone = model(false);
  const Placed only = place(alone);
  EXPECT_EQ(only.operators, (Kinds{{"g/part0", "OnnxRuntime"}, {"sum", "Add"}}));
  EXPECT_EQ(sub_model_inputs(only, alone), 0u);
  EXPECT_EQ(only.report.native, 1u);
  EXPECT_EQ(only.report.sub_model_reasons.at({"Exp",
                                              "computed from constants in the sub-models "
                                              "that read it"}),
            1u);
}

TEST(Partition, ASubModelOnnxRuntimeCannotLoadKeepsTheModelWhole) {
  // ONNX Runtime refuses a cubic Resize scaling the outer two axes as it
  // makes the kernel; scaling the inner two it loads.
  std::optional<std::string> unchecked;
  const SubModelCheck onnx_runtime = [&](const std::vector<std::uint8_t>& bytes) {
    return onnx_runtime_refusal(bytes, unchecked);
  };
  auto model = [](std::vector<float> scales) {
    Graph g;
    g.input("x", {1, 2, 3, 3})
        .initializer(float_tensor("s", {4}, scales))
        .node("Relu", {"x"}, {"r"}, {}, "", "relu")
        .node("Resize", {"r", "", "s"}, {"y"}, {text("mode", "cubic")})
        .output("y");
    return g;
  };
  const Placed loads = place(model({1, 1, 2, 2}), onnx_runtime);
  EXPECT_FALSE(loads.report.whole_model) << *loads.report.whole_model;
  EXPECT_EQ(loads.operators, (Kinds{{"relu", "Requantize"}, {"g/part0", "OnnxRuntime"}}));

  const Placed refused = place(model({2, 2, 1, 1}), onnx_runtime);
  ASSERT_TRUE(refused.report.whole_model);
  EXPECT_TRUE(refused.report.whole_model->starts_with(
      "ONNX Runtime cannot load its sub-model g/part0 (1 node(s), the first Resize \"y\"): "))
      << *refused.report.whole_model;
  EXPECT_NE(refused.report.whole_model->find("'Cubic' mode only supports"), std::string::npos)
      << *refused.report.whole_model;
  EXPECT_EQ(refused.operators, (Kinds{{"g", "OnnxRuntime"}}));
  EXPECT_FALSE(unchecked) << *unchecked;
}

TEST(Partition, AGroupOnnxRuntimeFusesStaysInOneSubModel) {
  // The native Relu between the group's nodes in the model's order runs
  // after them: one sub-model, not two around a native Mul.
  Graph between;
  between.input("x", {4, 4})
      .initializer(float_tensor("s", {}, {0.25f}))
      .node("DynamicQuantizeLinear", {"x"}, {"xq", "xs", "xz"}, {}, "", "quantize")
      .node("MatMulInteger", {"xq", "xq"}, {"i"}, {}, "", "product")
      .node("Relu", {"x"}, {"r"}, {}, "", "relu")
      .node("Cast", {"i"}, {"f"}, {integer("to", kFloat)}, "", "cast")
      .node("Mul", {"f", "s"}, {"m"}, {}, "", "scale")
      .node("Add", {"r", "m"}, {"y"}, {}, "", "add")
      .output("y");
  const Placed p = place(between);
  EXPECT_EQ(p.operators,
            (Kinds{{"g/part0", "OnnxRuntime"}, {"relu", "Requantize"}, {"add", "Add"}}));
  using Groups = std::map<std::pair<std::string, std::string>, std::pair<std::size_t, std::size_t>>;
  ASSERT_EQ(p.report.kept_groups.size(), 1u);
  EXPECT_EQ(p.report.kept_groups.begin()->first.first, "DynamicQuantizeLinear");
  EXPECT_EQ(p.report.kept_groups.begin()->second, (std::pair<std::size_t, std::size_t>{1, 4}));
  EXPECT_EQ(p.report.sub_model_reasons.at({"Mul", "kept whole in a DynamicQuantizeLinear group"}),
            1u);

  // A native node both reading the group and read by it: no order keeps
  // the group together, so it is placed node by node.
  Graph around;
  around.input("x", {4, 4})
      .initializer(float_tensor("s", {}, {0.25f}))
      .node("DynamicQuantizeLinear", {"x"}, {"xq", "xs", "xz"}, {}, "", "quantize")
      .node("Transpose", {"xq"}, {"t"}, {}, "", "transpose")
      .node("MatMulInteger", {"xq", "t"}, {"i"}, {}, "", "product")
      .node("Cast", {"i"}, {"f"}, {integer("to", kFloat)}, "", "cast")
      .node("Mul", {"f", "s"}, {"y"}, {}, "", "scale")
      .output("y");
  const Placed q = place(around);
  EXPECT_EQ(q.report.kept_groups, Groups{});
  EXPECT_EQ(q.operators, (Kinds{{"g/part0", "OnnxRuntime"},
                                {"transpose", "Permute"},
                                {"g/part1", "OnnxRuntime"},
                                {"scale", "Mul"}}));

  // A residual block: each convolution's group reads the other's result
  // (the Add shares the block's input with the first), so they are one
  // group, ahead of the native dequantisation of the block's output.
  auto code = [](const std::string& name, int type, std::int32_t value, Dims dims = {}) {
    onnx::TensorProto t;
    t.set_name(name);
    t.set_data_type(type);
    std::int64_t count = 1;
    for (std::int64_t d : dims) {
      t.add_dims(d);
      count *= d;
    }
    for (std::int64_t i = 0; i < count; ++i) t.add_int32_data(value);
    return t;
  };
  constexpr int u8 = onnx::TensorProto::UINT8, s8 = onnx::TensorProto::INT8;
  Graph block;
  block.input("a", {1, 2, 4, 4}, u8)
      .initializer(float_tensor("s", {}, {0.05f}))
      .initializer(code("z", u8, 7))
      .initializer(code("w", s8, 3, {2, 2, 1, 1}))
      .node("DequantizeLinear", {"a", "s", "z"}, {"da"})
      .node("DequantizeLinear", {"w", "s"}, {"dw"})
      .node("Conv", {"da", "dw"}, {"c1"})
      .node("QuantizeLinear", {"c1", "s", "z"}, {"q1"})
      .node("DequantizeLinear", {"q1", "s", "z"}, {"d1"})
      .node("Conv", {"d1", "dw"}, {"c2"})
      .node("QuantizeLinear", {"c2", "s", "z"}, {"q2"})
      .node("DequantizeLinear", {"q2", "s", "z"}, {"d2"})
      .node("Add", {"da", "d2"}, {"sum"})
      .node("QuantizeLinear", {"sum", "s", "z"}, {"q3"})
      .node("DequantizeLinear", {"q3", "s", "z"}, {"y"}, {}, "", "out")
      .output("y");
  const Placed r = place(block);
  EXPECT_EQ(r.report.kept_groups,
            (Groups{{{"quantised Conv and Add",
                      "ONNX Runtime runs it as one integer operator, whose requantisation no "
                      "native kind shares"},
                     {1, 10}}}));
  EXPECT_EQ(r.operators, (Kinds{{"g/part0", "OnnxRuntime"}, {"out", "Dequantize"}}));

  // ONNX Runtime runs DequantizeLinear, Add or Mul, Relu and QuantizeLinear
  // as one operator only where the quantisation alone clamps as the Relu
  // does (its zero point the least code), and no Sub so.
  struct Row {
    std::string op;
    std::int32_t zero;
    Groups groups;
  };
  const std::string why =
      "ONNX Runtime runs it as one integer operator, whose requantisation no native kind shares";
  for (const Row& row : {Row{"Add", -128, {{{"quantised Add", why}, {1, 5}}}},
                         Row{"Mul", -128, {{{"quantised Mul", why}, {1, 5}}}}, Row{"Add", -100, {}},
                         Row{"Sub", -128, {}}}) {
    Graph g;
    g.input("a", {2, 8}, s8)
        .input("b", {2, 8}, s8)
        .initializer(float_tensor("s", {}, {0.05f}))
        .initializer(code("z", s8, 3))
        .initializer(code("zy", s8, row.zero))
        .node("DequantizeLinear", {"a", "s", "z"}, {"da"})
        .node("DequantizeLinear", {"b", "s", "z"}, {"db"})
        .node(row.op, {"da", "db"}, {"r"})
        .node("Relu", {"r"}, {"relu"})
        .node("QuantizeLinear", {"relu", "s", "zy"}, {"q"})
        .node("DequantizeLinear", {"q", "s", "zy"}, {"y"})
        .output("y");
    EXPECT_EQ(place(g).report.kept_groups, row.groups) << row.op << " " << row.zero;
  }

  // ONNX Runtime drops a DequantizeLinear and QuantizeLinear of one
  // quantisation around a MaxPool, and keeps them around one that
  // requantises; it runs a dequantised Sigmoid or LeakyRelu that only a
  // QuantizeLinear reads as one integer operator, and no Tanh so.
  const std::string moves =
      "ONNX Runtime drops the DequantizeLinear and QuantizeLinear around it and moves the codes "
      "themselves";
  struct OneOperand {
    std::string op;
    float scale;
    Groups groups;
  };
  for (const OneOperand& row :
       {OneOperand{"MaxPool", 0.05f, {{{"quantised MaxPool", moves}, {1, 3}}}},
        OneOperand{"MaxPool", 0.07f, {}},
        OneOperand{"Sigmoid", 0.004f, {{{"quantised Sigmoid", why}, {1, 3}}}},
        OneOperand{"LeakyRelu", 0.07f, {{{"quantised LeakyRelu", why}, {1, 3}}}},
        OneOperand{"Tanh", 0.004f, {}}}) {
    Graph g;
    g.input("a", {1, 2, 4, 4}, u8)
        .initializer(float_tensor("s", {}, {0.05f}))
        .initializer(float_tensor("sy", {}, {row.scale}))
        .initializer(code("z", u8, 9))
        .node("DequantizeLinear", {"a", "s", "z"}, {"da"});
    if (row.op == "MaxPool")
      g.node("MaxPool", {"da"}, {"p"}, {ints("kernel_shape", {2, 2})});
    else
      g.node(row.op, {"da"}, {"p"});
    g.node("QuantizeLinear", {"p", "sy", "z"}, {"q"})
        .node("DequantizeLinear", {"q", "sy", "z"}, {"y"})
        .output("y");
    EXPECT_EQ(place(g).report.kept_groups, row.groups) << row.op << " " << row.scale;
  }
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
