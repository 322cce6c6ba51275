// The arms of the one-input element-wise kinds that compute on real values:
// the input read as f64 (dequantised when quantised), one rule applied to
// every element, the result written into a copy of the output (quantised
// with its parameters when its type is quantised).
#pragma once

#include "npu-executor-common/src/operator/calculate/calculate.h"
#include "npu-ir/src/common/operator/kinds/elementwise.h"

namespace npu_executor {

// The kinds and the rule of npu_alu::UnaryRule each applies (the two bf16
// activations have Gelu as their only activation function).
#define OSKAVEL_UNARY_KINDS(X) \
  X(Sigmoid, Sigmoid)          \
  X(Softplus, Softplus)        \
  X(Gelu, Gelu)                \
  X(Sin, Sin)                  \
  X(Cos, Cos)                  \
  X(Tanh, Tanh)                \
  X(Exp, Exp)                  \
  X(Log, Log)                  \
  X(Erf, Erf)                  \
  X(Elu, Elu)                  \
  X(Sqrt, Sqrt)                \
  X(Silu, Silu)                \
  X(Abs, Abs)                  \
  X(Bf16Activation, Bf16Gelu)  \
  X(LowLevelBf16Activation, Bf16Gelu)

// K is one of the kinds above.
template <typename K>
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_unary(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

#define OSKAVEL_UNARY_ARM(K, rule)                                                         \
  extern template npu_utils::Result<npu_ir_common::Buffer> calculate_unary<npu_ir::op::K>( \
      const npu_ir::OperatorOption&, const npu_ir_common::TensorMap&);
OSKAVEL_UNARY_KINDS(OSKAVEL_UNARY_ARM)
#undef OSKAVEL_UNARY_ARM

}  // namespace npu_executor
