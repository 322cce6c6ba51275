// Names and printed forms of the primitive operator set.
#include "npu-ir-common/src/velkops/primitive_operator.h"

namespace npu_ir_common {

namespace {

template <std::size_t... I>
constexpr bool names_match(std::index_sequence<I...>) {
  using Base = PrimitiveOperator::variant;
  return ((std::variant_alternative_t<I, Base>::name == PrimitiveOperatorNames::names[I]) && ...);
}
static_assert(names_match(std::make_index_sequence<kPrimitiveOperatorCount>{}));

}  // namespace

std::string_view primitive_reduce_kind_name(PrimitiveReduceKind k) {
  using namespace std::string_view_literals;
  static constexpr std::array<std::string_view, kPrimitiveReduceKindCount> names = {
      "Add"sv, "Sub"sv, "Mul"sv, "Div"sv, "Max"sv, "Min"sv};
  const auto i = static_cast<std::uint32_t>(k);
  return i < names.size() ? names[i] : "?";
}

void debug_fmt(npu_utils::Formatter& f, PrimitiveReduceKind k) {
  f.write(primitive_reduce_kind_name(k));
}

std::string_view PrimitiveOperator::name() const {
  return index() < kPrimitiveOperatorCount ? PrimitiveOperatorNames::names[index()] : "?";
}

std::string display_primitive_operator(const PrimitiveOperator& op) {
  if (const auto* b = std::get_if<primitive::Broadcast>(&op)) {
    return "Broadcast\n" + npu_utils::display_list(b->axes);
  }
  if (const auto* p = std::get_if<primitive::Permute>(&op)) {
    return "Permute\n" + npu_utils::display_list(p->permutation);
  }
  if (const auto* r = std::get_if<primitive::Reduce>(&op)) {
    return fmt::format("Reduce with {}\n{}", primitive_reduce_kind_name(r->op_kind),
                       npu_utils::display_list(r->axes));
  }
  return std::string(op.name());
}

void debug_fmt(npu_utils::Formatter& f, const PrimitiveOperator& op) {
  if (op.valueless_by_exception()) {
    f.write("?");
    return;
  }
  std::visit([&f](const auto& record) { debug_record(f, record); },
             static_cast<const PrimitiveOperator::variant&>(op));
}

}  // namespace npu_ir_common
