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

constexpr std::string_view kGraphTarget = "npu_executor_common::operator::calculate::graph";

// Evaluates the operator at `position` of the graph into its tensors.
npu_utils::Result<void> calculate_operator(npu_ir::Graph& graph, std::size_t position,
                                           const OperatorContext& context) {
  OSK_TRACE(kGraphTarget, "graph::Calculator::calculate_operator({})", position);
  // Storing outputs changes the graph's tensors, never its operators.
  const npu_ir::OperatorOption& option = graph.operators[position].option;
  auto stored = execute_and_store_outputs(option, graph.tensors, /*skip_on_chip=*/false, context);
  if (!stored)
    return std::unexpected(npu_utils::Error(
        fmt::format("calculating operator#{} failed.", position), std::move(stored).error()));
  return {};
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

  for (std::size_t position : TRY(npu_ir::evaluation_order(graph)))
    TRY(calculate_operator(graph, position, context));

  const std::size_t paired = std::min(op.outputs.size(), graph.outputs.size());
  std::vector<OperatorOutput> outputs;
  outputs.reserve(paired);
  for (std::size_t i = 0; i < paired; ++i) {
    const Tensor* nested = TRY(graph.tensors.get(graph.outputs[i]));
    outputs.push_back({nested->buffer(), op.outputs[i], std::nullopt});
  }
  return outputs;
}

}  // namespace npu_executor
