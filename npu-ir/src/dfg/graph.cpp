// Codecs, equality, debug forms and table derivation of SubGraph and Graph,
// and the codec of an operator list (OperatorGroup).
#include "npu-ir/src/dfg/graph.h"

#include <utility>

#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir/src/codec/layout.h"
#include "npu-ir/src/common/operator/operator_option.h"
#include "npu-ir/src/dfg/graph_tables.h"

// Decoding a Graph runs from from_bytes through the codec to Layout::make and the constructor,
// which calls derive_tables before the graph is handed out. The tables are a snapshot of operators
// and outputs: these fields are public, so a caller that changes them must call derive_tables
// again before reading producers, consumers or required_operators. SubGraph and OperatorGroup hold
// stored fields alone and need no such step.
template <>
struct npu_ir::codec::Layout<npu_ir::SubGraph> {
  using T = npu_ir::SubGraph;
  static constexpr std::string_view name = "SubGraph";
  static constexpr auto fields =
      std::tuple{field("tensors", &T::tensors), field("inputs", &T::inputs),
                 field("outputs", &T::outputs), field("operators", &T::operators)};
};
NPU_CODEC_DEFINE(npu_ir::SubGraph)

template <>
struct npu_ir::codec::Layout<npu_ir::Graph> {
  using T = npu_ir::Graph;
  static constexpr std::string_view name = "Graph";
  // make takes its arguments in this same order. inputs and outputs share one type, so swapping
  // them in one place would still compile.
  static constexpr auto fields =
      std::tuple{field("tensors", &T::tensors), field("inputs", &T::inputs),
                 field("outputs", &T::outputs), field("operators", &T::operators)};
  // A decoded graph derives its tables at once.
  static T make(npu_ir::TensorMap tensors, std::vector<npu_ir::TensorIndex> inputs,
                std::vector<npu_ir::TensorIndex> outputs, std::vector<npu_ir::Operator> operators) {
    return T(std::move(tensors), std::move(inputs), std::move(outputs), std::move(operators));
  }
};
NPU_CODEC_DEFINE(npu_ir::Graph)

template <>
struct npu_ir::codec::Layout<npu_ir::OperatorGroup> {
  using T = npu_ir::OperatorGroup;
  static constexpr std::string_view name = "OperatorGroup";
  static constexpr auto fields = std::tuple{field("operators", &T::operators)};
};
NPU_CODEC_DEFINE(npu_ir::OperatorGroup)

namespace npu_ir {

// Without operators there is nothing to derive, but auxiliary_ is still allocated, so a new graph
// does not start with a null pointer there.
Graph::Graph() : auxiliary_(std::make_shared<GraphAuxiliaryTable>()) {}

Graph::Graph(TensorMap tensors_, std::vector<TensorIndex> inputs_,
             std::vector<TensorIndex> outputs_, std::vector<Operator> operators_)
    : tensors(std::move(tensors_)),
      inputs(std::move(inputs_)),
      outputs(std::move(outputs_)),
      operators(std::move(operators_)),
      auxiliary_(std::make_shared<GraphAuxiliaryTable>()) {
  // Runs in the body, once the members hold the data, since it reads operators and outputs from
  // them and not from the moved-from parameters.
  derive_tables();
}

npu_utils::Result<Graph> Graph::from_bytes(std::span<const std::uint8_t> bytes) {
  auto graph = codec::decode<Graph>(bytes);
  if (!graph) return std::unexpected(graph.error().to_error());
  return std::move(*graph);
}

// The three tables are replaced together, so no entry from an earlier operator list survives.
// auxiliary_ is left as it is.
void Graph::derive_tables() {
  GraphTables t = derive_graph_tables(
      operators.size(), outputs, [&](std::size_t i) { return operators[i].option.input_tensors(); },
      [&](std::size_t i) { return operators[i].option.output_tensors(); });
  producers_ = std::move(t.producers);
  consumers_ = std::move(t.consumers);
  required_ = std::move(t.required);
}

bool operator==(const SubGraph& a, const SubGraph& b) {
  return codec::equal(a, b);
}
// auxiliary_ is not in the Layout either, so graphs with different working state can still compare
// equal.
bool operator==(const Graph& a, const Graph& b) {
  return codec::equal(a, b);
}
bool operator==(const OperatorGroup& a, const OperatorGroup& b) {
  return codec::equal(a, b);
}

void debug_fmt(npu_utils::Formatter& f, const SubGraph& v) {
  codec::Codec<SubGraph>::debug(f, v);
}
void debug_fmt(npu_utils::Formatter& f, const Graph& v) {
  codec::Codec<Graph>::debug(f, v);
}
void debug_fmt(npu_utils::Formatter& f, const OperatorGroup& v) {
  codec::Codec<OperatorGroup>::debug(f, v);
}

}  // namespace npu_ir
