// The dependency graph and its topological order: a depth-first walk from a
// stack seeded with the operators that read no other operator's output.
#include "npu-ir/src/dfg/dependency_graph.h"

#include <limits>

#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir/src/common/operator/operator_option.h"
#include "npu-utils/src/invariant.h"

namespace npu_ir {

DependencyGraph build_dependency_graph(const Graph& graph) {
  // The reserved end index is never a node.
  if (graph.operators.size() >= std::numeric_limits<std::uint32_t>::max())
    npu_utils::invariant_failed("too many operators for a dependency graph");
  DependencyGraph deps;
  deps.node_count = static_cast<std::uint32_t>(graph.operators.size());
  const auto& producers = graph.producers();
  for (std::uint32_t to = 0; to < deps.node_count; ++to) {
    for (TensorIndex t : graph.operators[to].option.input_tensors()) {
      auto it = producers.find(t.value);
      if (it == producers.end()) continue;
      deps.edges.push_back({static_cast<std::uint32_t>(it->second), to});
    }
  }
  return deps;
}

npu_utils::Result<std::vector<std::size_t>> evaluation_order(const Graph& graph) {
  const DependencyGraph deps = build_dependency_graph(graph);
  // waiting[n]: incoming edges of n whose source is not yet ordered.
  std::vector<std::uint32_t> waiting(deps.node_count, 0);
  std::vector<std::vector<std::uint32_t>> targets(deps.node_count);
  for (const auto& e : deps.edges) {
    ++waiting[e.to];
    targets[e.from].push_back(e.to);
  }
  std::vector<std::uint32_t> stack;
  for (std::uint32_t n = 0; n < deps.node_count; ++n)
    if (waiting[n] == 0) stack.push_back(n);
  std::vector<bool> ordered(deps.node_count, false);
  std::vector<std::size_t> order;
  order.reserve(deps.node_count);
  while (!stack.empty()) {
    const std::uint32_t n = stack.back();
    stack.pop_back();
    // A target of two edges from one source is pushed twice.
    if (ordered[n]) continue;
    ordered[n] = true;
    order.push_back(n);
    for (std::uint32_t t : targets[n]) --waiting[t];
    for (auto t = targets[n].rbegin(); t != targets[n].rend(); ++t)
      if (waiting[*t] == 0) stack.push_back(*t);
  }
  if (order.size() != deps.node_count) {
    for (std::uint32_t n = 0; n < deps.node_count; ++n)
      if (!ordered[n]) return npu_utils::fail("operator#{} waits on a cycle of operators", n);
  }
  return order;
}

}  // namespace npu_ir
