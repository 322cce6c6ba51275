// Producer and consumer tables of a graph.
#include "npu-ir/src/dfg/graph_tables.h"

#include "npu-utils/src/invariant.h"

namespace npu_ir {

namespace {

// Each tensor an operator writes, mapped to the position of the last
// operator in list order that writes it.
std::unordered_map<std::uint64_t, std::size_t> producer_map(std::size_t operator_count,
                                                            const OperatorTensors& outputs_of) {
  std::unordered_map<std::uint64_t, std::size_t> producers;
  for (std::size_t i = 0; i < operator_count; ++i) {
    // With operators 0 and 2 both writing tensor 5, the entry first holds 0 and ends as 2, so the
    // walk below reaches operator 2 through that tensor.
    for (const auto out : outputs_of(i)) producers.insert_or_assign(out.value, i);
  }
  return producers;
}

}  // namespace

GraphTables derive_graph_tables(std::size_t operator_count,
                                std::span<const npu_ir_common::TensorIndex> outputs,
                                const OperatorTensors& inputs_of,
                                const OperatorTensors& outputs_of) {
  GraphTables t;
  t.producers = producer_map(operator_count, outputs_of);
  std::vector<npu_ir_common::TensorIndex> stack(outputs.begin(), outputs.end());
  while (!stack.empty()) {
    const std::uint64_t tensor = stack.back().value;
    stack.pop_back();
    const auto producer = t.producers.find(tensor);
    // A tensor that no operator writes ends this branch of the walk.
    if (producer == t.producers.end()) continue;
    const std::size_t p = producer->second;
    // Marking the operator before its inputs are pushed makes the walk end on cycles and keeps a
    // second path to it from recording its reads again.
    if (!t.required.insert(p).second) continue;
    NPU_ENSURE(p < operator_count, "producer position past the operators");
    const std::vector<npu_ir_common::TensorIndex> inputs = inputs_of(p);
    stack.insert(stack.end(), inputs.begin(), inputs.end());
    // Operator 3 listing tensor 4 twice gives consumers[4] = {3, 3}. Readers stand in the order
    // the walk meets them, which can differ from list order.
    for (const auto in : inputs) t.consumers[in.value].push_back(p);
  }
  return t;
}

}  // namespace npu_ir
