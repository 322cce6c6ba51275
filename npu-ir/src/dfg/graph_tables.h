// The tables a graph derives from its operators when it is loaded: which
// operator writes each tensor, which operators the graph outputs depend on,
// and which of those read each tensor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "npu-ir-common/src/tensor_map.h"

namespace npu_ir {

struct GraphTables {
  std::unordered_map<std::uint64_t, std::size_t> producers;
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> consumers;
  std::unordered_set<std::size_t> required;
};

// The tensors operator `i` reads (or writes), in its kind's order.
using OperatorTensors = std::function<std::vector<npu_ir_common::TensorIndex>(std::size_t)>;

// Producers: every operator in list order, a later writer replacing an
// earlier one. Consumers: a walk back from `outputs` (last pushed taken
// first) that expands each reachable operator once, pushes its inputs and
// records it as a reader of each of them, once per listing.
GraphTables derive_graph_tables(std::size_t operator_count,
                                std::span<const npu_ir_common::TensorIndex> outputs,
                                const OperatorTensors& inputs_of,
                                const OperatorTensors& outputs_of);

}  // namespace npu_ir
