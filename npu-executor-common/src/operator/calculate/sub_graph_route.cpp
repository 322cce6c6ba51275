// The nested sub-graph route: the inner graph over its own tensors, the outer
// inputs' buffers shared into it, its operators evaluated in data-flow order
// (each one's outputs stored before the next runs), its outputs shared back.
#include <fmt/format.h>

#include "npu-executor-common/src/operator/calculate/routes.h"
#include "npu-executor-common/src/operator/calculate/store_outputs.h"
#include "npu-ir/src/dfg/dependency_graph.h"
#include "npu-ir/src/dfg/graph.h"
#include "oskavel-telemetry/src/macros.h"

namespace npu_executor {

using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;

namespace {
namespace graph {

constexpr std::string_view kGraphTarget = "npu_executor_common::operator::calculate::graph";

// The evaluation of one nested graph: its operators in data-flow order, each
// one's outputs stored into the graph's tensors before the next runs.
class Calculator {
 public:
  // `flag` is handed unchanged to every operator's execution (its
  // skip-on-chip option).
  static npu_utils::Result<Calculator> create(const npu_ir::Graph& graph, bool flag) {
    return Calculator(TRY(npu_ir::evaluation_order(graph)), flag);
  }

  // Every operator in order; the first failure ends the evaluation.
  npu_utils::Result<void> calculate(npu_ir::Graph& graph, const OperatorContext& context) const {
    for (std::size_t position : order_) TRY(calculate_operator(position, graph, context));
    return {};
  }

  // The operator at `position`, its failure wrapped with that position.
  npu_utils::Result<void> calculate_operator(std::size_t position, npu_ir::Graph& graph,
                                             const OperatorContext& context) const {
    OSK_TRACE(kGraphTarget, "graph::Calculator::calculate_operator({})", position);
    // Storing outputs changes the graph's tensors, never its operators.
    const npu_ir::OperatorOption& option = graph.operators[position].option;
    auto stored = execute_and_store_outputs(option, graph.tensors, flag_, context);
    if (!stored)
      return std::unexpected(npu_utils::Error(
          fmt::format("calculating operator#{} failed.", position), std::move(stored).error()));
    return {};
  }

 private:
  Calculator(std::vector<std::size_t> order, bool flag) : order_(std::move(order)), flag_(flag) {}

  std::vector<std::size_t> order_;
  bool flag_;
};

}  // namespace graph

// The operator's outputs from the calculated graph, pair by pair: each shares
// the buffer of the graph's output tensor at the same position (no copy);
// surplus entries of the longer list have no pair.
npu_utils::Result<std::vector<OperatorOutput>> collect_subgraph_outputs(
    std::span<const npu_ir_common::TensorIndex> output_indices,
    std::span<const npu_ir_common::TensorIndex> inner_indices, const TensorMap& inner_tensors) {
  const std::size_t paired = std::min(output_indices.size(), inner_indices.size());
  std::vector<OperatorOutput> outputs;
  outputs.reserve(paired);
  for (std::size_t i = 0; i < paired; ++i) {
    const Tensor* nested = TRY(inner_tensors.get(inner_indices[i]));
    outputs.push_back({nested->buffer(), output_indices[i], std::nullopt});
  }
  return outputs;
}

}  // namespace

npu_utils::Result<std::vector<OperatorOutput>> sub_graph_route(const npu_ir::op::SubGraph& op,
                                                               const TensorMap& tensors,
                                                               const OperatorContext& context) {
  const npu_ir::SubGraph& inner = *op.inner;
  npu_ir::Graph graph(inner.tensors, inner.inputs, inner.outputs, inner.operators);

  const std::size_t bound = std::min(op.inputs.size(), graph.inputs.size());
  for (std::size_t i = 0; i < bound; ++i) {
    const Tensor* outer = TRY(tensors.get(op.inputs[i]));
    Tensor* nested = TRY(graph.tensors.get_mut(graph.inputs[i]));
    nested->buffer_mut() = outer->buffer();
    TRY(nested->validate());
  }

  const graph::Calculator calculator = TRY(graph::Calculator::create(graph, /*flag=*/false));
  TRY(calculator.calculate(graph, context));

  return collect_subgraph_outputs(op.outputs, graph.outputs, graph.tensors);
}

}  // namespace npu_executor
