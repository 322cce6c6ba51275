// Codecs of `PrimitiveOperator` and `PrimitiveReduceKind`.
#include <string_view>

#include "npu-ir/src/common/aten/aten_layouts.h"

namespace common = npu_ir_common;
using namespace std::string_view_literals;

namespace npu_ir::codec {

template <>
struct Layout<common::PrimitiveReduceKind> {
  static constexpr std::string_view name = "PrimitiveReduceKind";
  static constexpr std::array variants = {"Add"sv, "Sub"sv, "Mul"sv, "Div"sv, "Max"sv, "Min"sv};
  static_assert(variants.size() == common::kPrimitiveReduceKindCount);
};

// Payloads: 2 Broadcast { axes }, 9 Permute { permutation },
// 12 Reduce { axes, op_kind }; the other fourteen carry nothing.
template <>
struct Layout<common::PrimitiveOperator> {
  static constexpr std::string_view name = "PrimitiveOperator";
  static constexpr auto variants =
      velkops_variants<common::PrimitiveOperator::variant, common::PrimitiveOperatorNames>();
};

}  // namespace npu_ir::codec

NPU_VELKOPS_DEFINE(npu_ir_common::PrimitiveReduceKind)
NPU_VELKOPS_DEFINE(npu_ir_common::PrimitiveOperator)
