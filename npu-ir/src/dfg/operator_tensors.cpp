// The index lists of the tensors an operator reads and writes, as the graph
// tables use them on decoded programs.
#include "npu-ir/src/dfg/operator_tensors.h"

#include "npu-ir/src/common/operator/operator_inputs.h"

namespace npu_ir {

namespace {

// A CorvantaCommandSpec lists the tensors of the operator it holds. A
// decoded program may hold another kind there, which the operator lists
// refuse with a stop; a graph being decoded takes that operator's own
// lists instead, so that damaged input never stops the reader.
const OperatorOption& listed(const OperatorOption& op) {
  const OperatorOption* at = &op;
  while (const auto* spec = std::get_if<op::CorvantaCommandSpec>(&at->as_variant())) {
    const OperatorOption& inner = *spec->inner;
    if (std::holds_alternative<op::CorvantaCommand>(inner.as_variant())) break;
    at = &inner;
  }
  return *at;
}

}  // namespace

std::vector<npu_ir_common::TensorIndex> operator_input_tensors(const OperatorOption& op) {
  return inputs(listed(op));
}

std::vector<npu_ir_common::TensorIndex> operator_output_tensors(const OperatorOption& op) {
  return outputs(listed(op));
}

}  // namespace npu_ir
