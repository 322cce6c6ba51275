// The unary arms: one template over the record, the rule picked by kind.
#include "npu-executor-common/src/operator/calculate/elementwise/unary_arms.h"

#include <span>

#include "npu-alu/src/erf_values.h"
#include "npu-alu/src/kernels/unary_maps.h"

namespace npu_executor {

namespace op = npu_ir::op;
using npu_alu::UnaryRule;

namespace {

template <typename K>
constexpr UnaryRule unary_rule_of();

#define OSKAVEL_UNARY_RULE(K, rule)            \
  template <>                                  \
  constexpr UnaryRule unary_rule_of<op::K>() { \
    return UnaryRule::rule;                    \
  }
OSKAVEL_UNARY_KINDS(OSKAVEL_UNARY_RULE)
#undef OSKAVEL_UNARY_RULE

}  // namespace

template <typename K>
npu_utils::Result<npu_ir_common::Buffer> calculate_unary(const npu_ir::OperatorOption& option,
                                                         const npu_ir_common::TensorMap& tensors) {
  const K& record = kind_record<K>(option);
  const npu_ir_common::Tensor* input = TRY(tensors.get(record.input));
  const npu_ir_common::Tensor* output = TRY(tensors.get(record.output));
  npu_ir_common::Tensor result = *output;
  if constexpr (std::is_same_v<K, op::Erf>) {
    // f32 to f32: the same values as through f64, by erf's polynomials.
    if (input->element_type().kind() == npu_ir_common::ElementKind::Float32 &&
        output->element_type().kind() == npu_ir_common::ElementKind::Float32) {
      npu_utils::nd::Array<float> values = TRY(input->to_array<float>());
      npu_alu::erf_in_place(std::span(values.data(), values.len()));
      TRY(result.assign_array(values));
      return result.buffer();
    }
  }
  npu_utils::nd::Array<double> values = TRY(input->to_f64_array());
  float alpha = 0.0f;
  if constexpr (std::is_same_v<K, op::Elu>) alpha = record.alpha;
  npu_alu::apply_unary(values, unary_rule_of<K>(), alpha);
  TRY(result.assign_f64_array(std::move(values)));
  return result.buffer();
}

#define OSKAVEL_UNARY_ARM(K, rule)                                          \
  template npu_utils::Result<npu_ir_common::Buffer> calculate_unary<op::K>( \
      const npu_ir::OperatorOption&, const npu_ir_common::TensorMap&);
OSKAVEL_UNARY_KINDS(OSKAVEL_UNARY_ARM)
#undef OSKAVEL_UNARY_ARM

}  // namespace npu_executor
