// Graph records: their layout, decoding entries, and the producer and
// consumer tables a graph derives when it is loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "npu-ir/src/dfg/clustered_graph.h"
#include "npu-ir/src/dfg/graph.h"
#include "npu-ir/src/dfg/graph_tables.h"
#include "npu-ir/tests/codec/testing.h"
#include "npu-ir/tests/program/sample_program.h"

namespace npu_ir {
namespace {

using codec::encode;
using codec::testing::to_hex;
using testing::add_operator;
using testing::sigmoid_operator;

// Operators given as (inputs, outputs) lists.
struct Ops {
  // An operator's number in the tables is its position in this list.
  std::vector<std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>>> ops;

  GraphTables tables(std::vector<std::uint64_t> outputs) const {
    std::vector<TensorIndex> outs;
    for (auto o : outputs) outs.push_back({o});
    auto list = [](const std::vector<std::uint64_t>& v) {
      std::vector<TensorIndex> out;
      for (auto x : v) out.push_back({x});
      return out;
    };
    // The derivation gets only a count and two callbacks from operator number to tensor lists, so
    // these tests need no real Operator objects.
    return derive_graph_tables(
        ops.size(), outs, [&](std::size_t i) { return list(ops[i].first); },
        [&](std::size_t i) { return list(ops[i].second); });
  }
};

// Gives a fixed key order for comparing and printing. The lists themselves are not sorted, so the
// order of consumers within a tensor is checked as well.
std::map<std::uint64_t, std::vector<std::size_t>> sorted(
    const std::unordered_map<std::uint64_t, std::vector<std::size_t>>& m) {
  return {m.begin(), m.end()};
}

TEST(GraphTables, LaterWriterIsTheProducer) {
  // Operators 0 and 2 both write tensor 7, and the higher number must win. Tensor 8 still has its
  // producer listed although no output needs it: producers covers all operators, consumers only
  // the required ones.
  const Ops g{{{{1}, {7}}, {{2}, {8}}, {{3}, {7}}}};
  const GraphTables t = g.tables({7});
  EXPECT_EQ(t.producers.at(7), 2u);
  EXPECT_EQ(t.producers.at(8), 1u);
  // Only operator 2 is needed for output 7.
  EXPECT_EQ(sorted(t.consumers), (std::map<std::uint64_t, std::vector<std::size_t>>{{3, {2}}}));
  EXPECT_EQ(t.required, (std::unordered_set<std::size_t>{2}));
}

TEST(GraphTables, WalkFromTheOutputs) {
  // 0: 1,2 -> 4   1: 4,4 -> 5   2: 4 -> 6 (unused)   3: 5 -> 9
  const Ops g{{{{1, 2}, {4}}, {{4, 4}, {5}}, {{4}, {6}}, {{5}, {9}}}};
  // The walk goes back from 9 to operator 3, through 5 to operator 1, and through 4 to operator 0,
  // which reads 1 and 2. Operator 1 takes 4 twice and is listed twice under it; operator 2 also
  // reads 4 but is never reached, so it is missing there.
  const GraphTables t = g.tables({9});
  EXPECT_EQ(t.producers.size(), 4u);
  EXPECT_EQ(sorted(t.consumers), (std::map<std::uint64_t, std::vector<std::size_t>>{
                                     {1, {0}}, {2, {0}}, {4, {1, 1}}, {5, {3}}}));
  EXPECT_EQ(t.required, (std::unordered_set<std::size_t>{0, 1, 3}));
}

TEST(GraphTables, SharedProducerIsExpandedOnce) {
  // Outputs 5 and 6 both come from operator 1.
  const Ops g{{{{1}, {2}}, {{2}, {5, 6}}}};
  const GraphTables t = g.tables({5, 6});
  EXPECT_EQ(sorted(t.consumers),
            (std::map<std::uint64_t, std::vector<std::size_t>>{{1, {0}}, {2, {1}}}));
}

TEST(GraphTables, PassThroughOutputsAndCycles) {
  // An output that is a graph input adds nothing; a cycle ends.
  const Ops g{{{{2}, {1}}, {{1}, {2}}}};
  // No operator writes 7, so the walk ends at once.
  const GraphTables pass = g.tables({7});
  EXPECT_TRUE(pass.consumers.empty());
  EXPECT_TRUE(pass.required.empty());
  // Operator 0 makes 1 from 2 and operator 1 makes 2 from 1. The walk comes back to operator 0,
  // already in the required set, and must stop there.
  const GraphTables cycle = g.tables({1});
  EXPECT_EQ(cycle.required, (std::unordered_set<std::size_t>{0, 1}));
  EXPECT_EQ(sorted(cycle.consumers),
            (std::map<std::uint64_t, std::vector<std::size_t>>{{2, {0}}, {1, {1}}}));
}

TEST(Graph, DecodingDerivesTheTables) {
  // Operator 0 makes 4 from 1 and 2, operator 1 makes 3 from 4, and operator 2 makes 9, which is
  // not an output. So 9 has a producer below, but operator 2 appears neither among the consumers
  // of 1 nor among the required operators.
  const Graph g(
      testing::sample_tensors(), {{1}, {2}}, {{3}},
      {add_operator("a", 1, 2, 4), sigmoid_operator("s", 4, 3), sigmoid_operator("unused", 1, 9)});
  auto back = Graph::from_bytes(encode(g));
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, g);
  EXPECT_EQ(back->producers().size(), 3u);
  EXPECT_EQ(back->producers().at(3), 1u);
  EXPECT_EQ(back->producers().at(9), 2u);
  EXPECT_EQ(sorted(back->consumers()),
            (std::map<std::uint64_t, std::vector<std::size_t>>{{1, {0}}, {2, {0}}, {4, {1}}}));
  EXPECT_EQ(back->required_operators(), (std::unordered_set<std::size_t>{0, 1}));
  ASSERT_NE(back->auxiliary(), nullptr);
  EXPECT_TRUE(back->auxiliary()->entries.empty());
  // Copies share the working table.
  const Graph copy = *back;
  // Compares pointers, not contents: the copy refers to the same object.
  EXPECT_EQ(copy.auxiliary(), back->auxiliary());
}

TEST(Graph, EmptyGraphs) {
  // Four u64 counts of zero: tensors, inputs, outputs and operators. ClusteredGraph and GraphIr
  // below need five and six such zeros.
  const std::vector<std::uint8_t> zeros(4 * 8, 0);
  auto g = Graph::from_bytes(zeros);
  ASSERT_TRUE(g.has_value());
  EXPECT_TRUE(g->producers().empty());
  EXPECT_TRUE(g->consumers().empty());
  EXPECT_TRUE(g->tensors.empty());
  EXPECT_EQ(ClusteredGraph::from_bytes(std::vector<std::uint8_t>(5 * 8, 0)).value(),
            ClusteredGraph{});
  EXPECT_EQ(GraphIr::from_bytes(std::vector<std::uint8_t>(6 * 8, 0)).value(), GraphIr{});
  EXPECT_EQ(to_hex(encode(SubGraph{})), to_hex(zeros));
}

TEST(Graph, CutInsideAnOperatorNameFails) {
  const Graph g({}, {}, {{1}}, {add_operator("long/operator/name", 1, 2, 1)});
  auto bytes = encode(g);
  // Count of tensors, inputs, outputs (one), operators (one), name length, then 3 name bytes.
  bytes.resize(8 + 8 + 16 + 8 + 8 + 3);
  auto r = Graph::from_bytes(bytes);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "io error: ");
  codec::testing::expect_prefixes_fail<Graph>(encode(g));
}

TEST(Graph, TrailingBytesAreIgnored) {
  const Graph g({}, {{1}}, {{1}}, {});
  auto bytes = encode(g);
  bytes.push_back(0x5a);
  EXPECT_EQ(Graph::from_bytes(bytes).value(), g);
}

TEST(Graph, TensorMapIsOrderedWhateverTheEncoding) {
  // Index 5 before index 2, and index 2 twice: the map iterates 2, 5 and
  // keeps the later tensor 2.
  auto tensor = [](std::string name) {
    npu_ir_common::TensorMap m;
    auto t = npu_ir_common::Tensor();
    t.set_name(std::move(name));
    m.insert({0}, t);
    auto bytes = encode(m);
    return std::vector<std::uint8_t>(bytes.begin() + 16, bytes.end());
  };
  testing::ByteBuilder b;
  // The count is 3 although only two tensors remain: it counts the encoded entries, and the second
  // entry for index 2 replaces the first.
  b.u64(3).u64(5).raw(tensor("five")).u64(2).raw(tensor("two")).u64(2).raw(tensor("again"));
  // Inputs, outputs and operators, all empty, complete the graph.
  b.u64(0).u64(0).u64(0);
  auto g = Graph::from_bytes(b.bytes());
  ASSERT_TRUE(g.has_value()) << g.error().to_string();
  std::vector<std::string> names;
  for (const auto& [index, t] : g->tensors) names.push_back(std::to_string(index.value) + t.name());
  EXPECT_EQ(names, (std::vector<std::string>{"2again", "5five"}));
}

TEST(SubGraph, SameFieldsAsAGraph) {
  const SubGraph s{testing::sample_tensors(), {{1}}, {{3}}, {add_operator("a", 1, 1, 3)}};
  const Graph g(s.tensors, s.inputs, s.outputs, s.operators);
  // The graph is built from the sub-graph's own fields, so equal bytes mean that the same fields
  // are written in the same order and that the derived tables add nothing.
  EXPECT_EQ(to_hex(encode(s)), to_hex(encode(g)));
  auto back = codec::decode<SubGraph>(encode(s));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, s);
  // The text for the empty tensor map comes from the codec itself, so this checks the field names
  // and their order, not how a TensorMap prints.
  EXPECT_EQ(codec::debug_string(SubGraph{}),
            "SubGraph { tensors: " + codec::debug_string(npu_ir_common::TensorMap{}) +
                ", inputs: [], outputs: [], operators: [] }");
  // The operator list alone encodes as the graph's last field does.
  const OperatorGroup group{s.operators};
  const auto group_bytes = encode(group);
  EXPECT_EQ(codec::decode<OperatorGroup>(group_bytes).value(), group);
  EXPECT_EQ(codec::debug_string(OperatorGroup{}), "OperatorGroup { operators: [] }");
  EXPECT_EQ(codec::debug_string(group),
            "OperatorGroup { operators: [" + codec::debug_string(s.operators[0]) + "] }");
}

}  // namespace
}  // namespace npu_ir
