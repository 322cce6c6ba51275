// The unary arms: one template over the record, the rule picked by kind.
#include "npu-executor-common/src/operator/calculate/elementwise/unary_arms.h"

#include "npu-alu/src/kernels/unary_maps.h"

namespace npu_executor {

namespace op = npu_ir::op;
using npu_alu::UnaryRule;

namespace {

template <typename K>
constexpr UnaryRule unary_rule() {
  if constexpr (std::is_same_v<K, op::Sigmoid>) return UnaryRule::Sigmoid;
  if constexpr (std::is_same_v<K, op::Softplus>) return UnaryRule::Softplus;
  if constexpr (std::is_same_v<K, op::Gelu>) return UnaryRule::Gelu;
  if constexpr (std::is_same_v<K, op::Sin>) return UnaryRule::Sin;
  if constexpr (std::is_same_v<K, op::Cos>) return UnaryRule::Cos;
  if constexpr (std::is_same_v<K, op::Tanh>) return UnaryRule::Tanh;
  if constexpr (std::is_same_v<K, op::Exp>) return UnaryRule::Exp;
  if constexpr (std::is_same_v<K, op::Log>) return UnaryRule::Log;
  if constexpr (std::is_same_v<K, op::Erf>) return UnaryRule::Erf;
  if constexpr (std::is_same_v<K, op::Elu>) return UnaryRule::Elu;
  if constexpr (std::is_same_v<K, op::Sqrt>) return UnaryRule::Sqrt;
  if constexpr (std::is_same_v<K, op::Silu>) return UnaryRule::Silu;
  if constexpr (std::is_same_v<K, op::Abs>) return UnaryRule::Abs;
  // Bf16Activation and its low-level twin: the only activation is Gelu.
  return UnaryRule::Bf16Gelu;
}

}  // namespace

template <typename K>
npu_utils::Result<npu_ir_common::Buffer> calculate_unary(const npu_ir::OperatorOption& option,
                                                         const npu_ir_common::TensorMap& tensors) {
  const K& record = kind_record<K>(option);
  const npu_ir_common::Tensor* input = TRY(tensors.get(record.input));
  npu_utils::nd::Array<double> values = TRY(input->to_f64_array());
  const npu_ir_common::Tensor* output = TRY(tensors.get(record.output));
  npu_ir_common::Tensor result = *output;
  float alpha = 0.0f;
  if constexpr (std::is_same_v<K, op::Elu>) alpha = record.alpha;
  npu_alu::apply_unary(values, unary_rule<K>(), alpha);
  TRY(result.assign_f64_array(std::move(values)));
  return result.buffer();
}

#define NPU_UNARY_ARM(K)                                                    \
  template npu_utils::Result<npu_ir_common::Buffer> calculate_unary<op::K>( \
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
