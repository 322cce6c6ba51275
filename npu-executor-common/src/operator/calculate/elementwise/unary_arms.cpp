// The unary arms: one template over the record, the rule picked by kind.
#include "npu-executor-common/src/operator/calculate/elementwise/unary_arms.h"

#include <algorithm>
#include <cstddef>
#include <span>

#include "npu-alu/src/erf_values.h"
#include "npu-alu/src/kernels/unary_maps.h"
#include "npu-executor-common/src/operator/calculate/operator_output.h"
#include "npu-executor-common/src/operator/calculate/requantize.h"
#include "npu-utils/src/parallel/parallel_parts.h"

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

// Values are mapped in parts of whole blocks of this many (erf's blocks)
// on the data-parallel pool.
constexpr std::size_t kMapBlock = 256;

// The rule of K on f32 values: erf through its own polynomials (the f64
// rule's values rounded once, bit for bit), any other through its f64
// function per value.
template <typename K>
void map_floats(std::span<float> values, float alpha) {
  if constexpr (std::is_same_v<K, op::Erf>) {
    npu_alu::erf_in_place(values);
  } else {
    npu_alu::activation_map_floats(values, unary_rule_of<K>(), alpha);
  }
}

// f32 to f32 in parts: a dense input of the output's shape is copied into
// the result a part at a time and mapped there (one pass, no array between);
// any other layout is read into an array, mapped and written through the
// tensor layer. Each value's result is its own, so the parts change no byte.
template <typename K>
npu_utils::Result<npu_ir_common::Buffer> mapped_floats(const npu_ir_common::Tensor& input,
                                                       const npu_ir_common::Tensor& output,
                                                       float alpha) {
  constexpr UnaryRule rule = unary_rule_of<K>();
  constexpr std::size_t least = rule == UnaryRule::Abs || rule == UnaryRule::Sqrt
                                    ? npu_utils::kCheapPart
                                    : npu_utils::kCostlyPart;
  if (keeps_floats(input, output)) {
    const std::span<const float> in = input.buffer().as_typed_slice<float>();
    npu_ir_common::Buffer result = TRY(result_for_overwrite(in.size_bytes()));
    const std::span<float> out = result.as_typed_mut_slice<float>();
    npu_utils::for_each_part(in.size(), kMapBlock, least, [&](std::size_t first, std::size_t end) {
      std::copy(in.begin() + first, in.begin() + end, out.begin() + first);
      map_floats<K>(out.subspan(first, end - first), alpha);
    });
    return result;
  }
  npu_utils::nd::Array<float> values = TRY(input.to_array<float>());
  const std::span<float> all(values.data(), values.len());
  npu_utils::for_each_part(all.size(), kMapBlock, least, [&](std::size_t first, std::size_t end) {
    map_floats<K>(all.subspan(first, end - first), alpha);
  });
  npu_ir_common::Tensor result = output;
  TRY(result.assign_array(values));
  return result.buffer();
}

}  // namespace

template <typename K>
npu_utils::Result<npu_ir_common::Buffer> calculate_unary(const npu_ir::OperatorOption& option,
                                                         const npu_ir_common::TensorMap& tensors) {
  const K& record = kind_record<K>(option);
  const npu_ir_common::Tensor* input = TRY(tensors.get(record.input));
  float alpha = 0.0f;
  if constexpr (std::is_same_v<K, op::Elu>) alpha = record.alpha;
  // f32 to f32: the f64 rule's values, rounded once. An f32 input converts
  // without failing, so looking the output up first here reports the same
  // first error.
  if (input->element_type().kind() == npu_ir_common::ElementKind::Float32) {
    const npu_ir_common::Tensor* output = TRY(tensors.get(record.output));
    if (output->element_type().kind() == npu_ir_common::ElementKind::Float32)
      return mapped_floats<K>(*input, *output, alpha);
  }
  // The input is converted before the output is looked up: a conversion
  // that fails is the error even when the output is missing too.
  npu_utils::nd::Array<double> values = TRY(input->to_f64_array());
  npu_ir_common::Tensor result = *TRY(tensors.get(record.output));
  npu_alu::activation_map_in_place(values, unary_rule_of<K>(), alpha);
  TRY(result.assign_f64_array(std::move(values)));
  return result.buffer();
}

#define OSKAVEL_UNARY_ARM(K, rule)                                          \
  template npu_utils::Result<npu_ir_common::Buffer> calculate_unary<op::K>( \
      const npu_ir::OperatorOption&, const npu_ir_common::TensorMap&);
OSKAVEL_UNARY_KINDS(OSKAVEL_UNARY_ARM)
#undef OSKAVEL_UNARY_ARM

}  // namespace npu_executor
