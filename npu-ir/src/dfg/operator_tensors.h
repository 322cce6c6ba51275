// The tensors an operator reads and writes, as plain index lists, for the
// graph tables.
#pragma once

#include <vector>

#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir/src/common/operator/operator_option.h"

namespace npu_ir {

// The operator's inputs, and an Einsum's present bias after them (which the
// input list leaves out, though the calculation reads it).
std::vector<npu_ir_common::TensorIndex> operator_input_tensors(const OperatorOption& op);
std::vector<npu_ir_common::TensorIndex> operator_output_tensors(const OperatorOption& op);

}  // namespace npu_ir
