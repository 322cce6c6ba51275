// The index lists of the tensors an operator reads and writes.
#include "npu-ir/src/dfg/operator_tensors.h"

#include <optional>
#include <type_traits>

namespace npu_ir {

namespace {

using npu_ir_common::TensorIndex;

void collect_outputs(const OperatorOption& op, std::vector<TensorIndex>& out);

template <typename Kind>
void collect_kind_outputs(const Kind& k, std::vector<TensorIndex>& out) {
  if constexpr (std::is_same_v<Kind, op::CorvantaCommandSpec>) {
    // The outputs of the operator it holds.
    collect_outputs(*k.inner, out);
  } else if constexpr (requires { k.outputs; }) {
    out.insert(out.end(), k.outputs.begin(), k.outputs.end());
  } else {
    static_assert(std::is_same_v<std::remove_cvref_t<decltype(k.output)>, TensorIndex>,
                  "every other kind writes one tensor");
    out.push_back(k.output);
  }
}

void collect_outputs(const OperatorOption& op, std::vector<TensorIndex>& out) {
  std::visit([&](const auto& k) { collect_kind_outputs(k, out); }, op.as_variant());
}

// Stop-gap until the per-kind input lists land beside the operator records:
// the single and listed operands of the common kinds, in field order.
template <typename Kind>
void collect_kind_inputs(const Kind& k, std::vector<TensorIndex>& out) {
  if constexpr (requires { k.input; }) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(k.input)>, TensorIndex>) {
      out.push_back(k.input);
    }
  }
  if constexpr (requires { k.lhs; }) out.push_back(k.lhs);
  if constexpr (requires { k.rhs; }) out.push_back(k.rhs);
  if constexpr (requires { k.inputs; }) out.insert(out.end(), k.inputs.begin(), k.inputs.end());
}

}  // namespace

std::vector<TensorIndex> operator_input_tensors(const OperatorOption& op) {
  std::vector<TensorIndex> out;
  std::visit([&](const auto& k) { collect_kind_inputs(k, out); }, op.as_variant());
  return out;
}

std::vector<TensorIndex> operator_output_tensors(const OperatorOption& op) {
  std::vector<TensorIndex> out;
  collect_outputs(op, out);
  return out;
}

}  // namespace npu_ir
