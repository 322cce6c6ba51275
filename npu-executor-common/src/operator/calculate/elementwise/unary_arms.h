// The arms of the one-input element-wise kinds that compute on real values:
// the input read as f64 (dequantised when quantised), one rule applied to
// every element, the result written into a copy of the output (quantised
// with its parameters when its type is quantised).
#pragma once

#include "npu-executor-common/src/operator/calculate/calculate.h"
#include "npu-ir/src/common/operator/kinds/elementwise.h"

namespace npu_executor {

// K is one of Sigmoid, Softplus, Gelu, Sin, Cos, Tanh, Exp, Log, Erf, Elu,
// Sqrt, Silu, Abs, Bf16Activation and LowLevelBf16Activation.
template <typename K>
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_unary(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

#define NPU_UNARY_ARM(K)                                                                   \
  extern template npu_utils::Result<npu_ir_common::Buffer> calculate_unary<npu_ir::op::K>( \
      const npu_ir::OperatorOption&, const npu_ir_common::TensorMap&);
NPU_UNARY_ARM(Sigmoid)
NPU_UNARY_ARM(Softplus)
NPU_UNARY_ARM(Gelu)
NPU_UNARY_ARM(Sin)
NPU_UNARY_ARM(Cos)
NPU_UNARY_ARM(Tanh)
NPU_UNARY_ARM(Exp)
NPU_UNARY_ARM(Log)
NPU_UNARY_ARM(Erf)
NPU_UNARY_ARM(Elu)
NPU_UNARY_ARM(Sqrt)
NPU_UNARY_ARM(Silu)
NPU_UNARY_ARM(Abs)
NPU_UNARY_ARM(Bf16Activation)
NPU_UNARY_ARM(LowLevelBf16Activation)
#undef NPU_UNARY_ARM

}  // namespace npu_executor
