// The codec, equality and debug form of Operator.
#include "npu-ir/src/dfg/operator.h"

#include "npu-ir/src/codec/layout.h"
#include "npu-ir/src/common/operator/operator_print.h"

template <>
struct npu_ir::codec::Layout<npu_ir::Operator> {
  static constexpr std::string_view name = "Operator";
  static constexpr auto fields = std::tuple{field("name", &npu_ir::Operator::name),
                                            field("option", &npu_ir::Operator::option)};
};
NPU_CODEC_DEFINE(npu_ir::Operator)

namespace npu_ir {

bool operator==(const Operator& a, const Operator& b) {
  return codec::equal(a, b);
}

void debug_fmt(npu_utils::Formatter& f, const Operator& v) {
  npu_utils::DebugStruct(f, "Operator").field("name", v.name).field("option", v.option).finish();
}

std::string to_string(const Operator& v) {
  return operator_display(v.name, v.option);
}

}  // namespace npu_ir
