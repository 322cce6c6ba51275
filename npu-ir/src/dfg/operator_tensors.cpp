// The index lists of the tensors an operator reads and writes, as the graph
// tables use them on decoded programs.
#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir/src/common/operator/operator_option.h"

#include "npu-ir/src/common/operator/kinds/convolution.h"
#include "npu-ir/src/common/operator/kinds/device_command.h"
#include "npu-ir/src/common/operator/operator_inputs.h"

namespace npu_ir {

namespace {

// A CorvantaCommandSpec lists the tensors of the operator it holds. A
// decoded program may hold another kind there, which the operator lists
// refuse with an error; a graph being decoded takes that operator's own
// lists instead, so that damaged input never fails the reader.
const OperatorOption& listed(const OperatorOption& op) {
  const OperatorOption* at = &op;
  while (const auto* spec = at->get_if<op::CorvantaCommandSpec>()) {
    const OperatorOption& inner = *spec->inner;
    if (inner.holds<op::CorvantaCommand>()) break;
    at = &inner;
  }
  return *at;
}

}  // namespace

std::vector<npu_ir_common::TensorIndex> OperatorOption::input_tensors() const {
  // Never an error: listed() stops at a command spec that holds a command.
  const OperatorOption& at = listed(*this);
  std::vector<npu_ir_common::TensorIndex> read =
      inputs(at).value_or(std::vector<npu_ir_common::TensorIndex>{});
  // An Einsum's bias is not among its inputs, but its calculation reads it:
  // a task that is not fed it would run without the bias and answer wrongly.
  if (const auto* einsum = at.get_if<op::Einsum>(); einsum != nullptr && einsum->bias_opt)
    read.push_back(*einsum->bias_opt);
  return read;
}

std::vector<npu_ir_common::TensorIndex> OperatorOption::output_tensors() const {
  return outputs(listed(*this)).value_or(std::vector<npu_ir_common::TensorIndex>{});
}

}  // namespace npu_ir
