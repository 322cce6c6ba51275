// The unary arms: one template over the record, the rule picked by kind.
#include "npu-executor-common/src/operator/calculate/elementwise/unary_arms.h"

#include <algorithm>
#include <cstddef>
#include <ranges>
#include <span>

#include "npu-alu/src/erf_values.h"
#include "npu-alu/src/kernels/unary_maps.h"
#include "npu-utils/src/parallel/parallel_for_each.h"

namespace npu_executor {

namespace op = npu_ir::op;
using npu_alu::UnaryRule;

namespace {

template <typename K>
constexpr UnaryRule unary_rule_of();

// Runs of at least this many values go through erf on separate threads
// (long enough that a hand-off to another thread pays).
constexpr std::size_t kErfRun = 2048;

// erf of every value, in runs on the data-parallel pool (two a thread):
// each value's result is its own, so the runs change no byte. A GELU's
// erf is a large share of an encoder's run on one thread.
void erf_of_all(std::span<float> values) {
  const auto threads = static_cast<std::size_t>(std::max(1, npu_utils::parallel_threads()));
  const std::size_t run =
      (std::max(kErfRun, (values.size() + 2 * threads - 1) / (2 * threads)) + 255) / 256 * 256;
  const std::size_t runs = (values.size() + run - 1) / run;
  if (runs < 2) return npu_alu::erf_in_place(values);
  // erf cannot fail; an invariant stop is thrown again from here.
  (void)npu_utils::parallel_try_for_each(
      std::views::iota(std::size_t{0}, runs), [&](std::size_t r) -> npu_utils::Result<void> {
        npu_alu::erf_in_place(values.subspan(r * run, std::min(run, values.size() - r * run)));
        return {};
      });
}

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
  if constexpr (std::is_same_v<K, op::Erf>) {
    // f32 to f32: the same values as through f64, by erf's polynomials. An
    // f32 input converts without failing, so looking the output up first
    // here reports the same first error.
    if (input->element_type().kind() == npu_ir_common::ElementKind::Float32) {
      const npu_ir_common::Tensor* output = TRY(tensors.get(record.output));
      if (output->element_type().kind() == npu_ir_common::ElementKind::Float32) {
        npu_utils::nd::Array<float> values = TRY(input->to_array<float>());
        erf_of_all(std::span(values.data(), values.len()));
        npu_ir_common::Tensor result = *output;
        TRY(result.assign_array(values));
        return result.buffer();
      }
    }
  }
  // The input is converted before the output is looked up: a conversion
  // that fails is the error even when the output is missing too.
  npu_utils::nd::Array<double> values = TRY(input->to_f64_array());
  npu_ir_common::Tensor result = *TRY(tensors.get(record.output));
  float alpha = 0.0f;
  if constexpr (std::is_same_v<K, op::Elu>) alpha = record.alpha;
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
