// `calculate`: the operator dispatcher for every kind the execution entry does
// not route itself. Each kind has one arm, a function of the operator and the
// tensor map that returns the output's data; the arms sit in a table indexed
// by kind number (calculate_table.cpp).
#pragma once

#include <array>

#include "npu-ir-common/src/buffer/buffer.h"
#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir/src/common/operator/operator_option.h"
#include "npu-utils/src/error.h"

namespace npu_executor {

using CalculateArm = npu_utils::Result<npu_ir_common::Buffer> (*)(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

// One arm per kind number.
extern const std::array<CalculateArm, npu_ir::kOperatorKindCount> kCalculateArms;

// The arm of the option's kind.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

// The arm of a kind without a calculation yet: "not implemented: {kind name}".
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> not_implemented(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

// How an arm reaches its record: the one typed accessor of the kind box (a
// kind other than K stops).
template <npu_ir::OperatorKindRecord K>
const K& kind_record(const npu_ir::OperatorOption& option) {
  return option.as<K>();
}

}  // namespace npu_executor
