// The members and printed forms of `AtenOperator`.
#include "npu-ir-common/src/velkops/aten_operator.h"

namespace npu_ir_common {

namespace {

// Every record's own name is the name its index has in the table.
template <std::size_t... I>
constexpr bool names_match(std::index_sequence<I...>) {
  return (
      (std::variant_alternative_t<I, AtenOperatorVariant>::name == AtenOperatorNames::names[I]) &&
      ...);
}
static_assert(std::variant_size_v<AtenOperatorVariant> == kAtenOperatorCount);
static_assert(names_match(std::make_index_sequence<kAtenOperatorCount>{}));

const AtenOperatorVariant& base(const AtenOperator& op) {
  return op;
}

}  // namespace

std::string_view AtenOperator::name() const {
  // A valueless operator (only after a throwing assignment) has no name.
  return index() < kAtenOperatorCount ? AtenOperatorNames::names[index()] : "?";
}

std::vector<std::reference_wrapper<const TensorIndex>> AtenOperator::tensor_inputs() const {
  std::vector<std::reference_wrapper<const TensorIndex>> out;
  auto add = [&out](const std::optional<TensorIndex>& t) {
    if (t) out.emplace_back(*t);
  };
  if (const auto* cat = std::get_if<aten::Cat>(this)) {
    for (const TensorIndex& t : cat->tensors) out.emplace_back(t);
  } else if (const auto* conv = std::get_if<aten::Convolution>(this)) {
    add(conv->bias);
  } else if (const auto* gn = std::get_if<aten::NativeGroupNorm>(this)) {
    add(gn->weight);
    add(gn->bias);
  } else if (const auto* ln = std::get_if<aten::NativeLayerNorm>(this)) {
    add(ln->weight);
    add(ln->bias);
  } else if (const auto* bn = std::get_if<aten::NativeBatchNorm>(this)) {
    add(bn->weight);
    add(bn->bias);
    add(bn->running_mean);
    add(bn->running_var);
  } else if (const auto* bn = std::get_if<aten::NativeBatchNormLegitNoStats>(this)) {
    add(bn->weight);
    add(bn->bias);
  } else if (const auto* it = std::get_if<aten::IndexTensor>(this)) {
    if (it->indices) {
      for (const auto& t : *it->indices) add(t);
    }
  }
  return out;
}

void debug_fmt(npu_utils::Formatter& f, const AtenOperator& op) {
  if (op.valueless_by_exception()) {
    f.write("?");
    return;
  }
  std::visit([&f](const auto& record) { debug_record(f, record); }, base(op));
}

}  // namespace npu_ir_common
