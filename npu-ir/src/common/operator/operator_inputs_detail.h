// The per-kind table behind the operator input and output lists. Included by
// the operator_inputs*.cpp files only.
#pragma once

#include <vector>

#include "npu-ir/src/common/operator/operator_option.h"

namespace npu_ir::op::detail {

// Appends the tensors the option reads to `in` and those it writes to `out`
// (either may be null), in its kind's order.
void collect_tensors(const OperatorOption& option, std::vector<TensorIndex>* in,
                     std::vector<TensorIndex>* out);

}  // namespace npu_ir::op::detail
