// The operator dependency graph of a graph: one node per operator, an edge
// from the producer of a tensor to each operator that reads it, and the
// evaluation order it gives (every operator after the producers of its
// inputs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "npu-ir/src/dfg/graph.h"
#include "npu-utils/src/error.h"

namespace npu_ir {

struct DependencyGraph {
  struct Edge {
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    friend bool operator==(const Edge&, const Edge&) = default;
  };
  std::uint32_t node_count = 0;  // node i is operator i
  std::vector<Edge> edges;       // by reading operator, then by its input order
};

// Nodes in operator order; for each operator and each tensor it reads that
// has a producer, an edge from the producer's node. More operators than
// 32-bit node indices stop the operation.
DependencyGraph build_dependency_graph(const Graph& graph);

// The operators in an order where each comes after the producers of its
// inputs: a stack seeded with the operators without an incoming edge in list
// order; the last pushed runs next and then pushes, in the reverse of the
// edge order, each target whose sources have all run (so independent
// operators run last first). Operators on a cycle (and those after one)
// never become ready: "operator#{} waits on a cycle of operators" names the
// first of them.
[[nodiscard]] npu_utils::Result<std::vector<std::size_t>> evaluation_order(const Graph& graph);

}  // namespace npu_ir
