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

// Written and compared through the layout; printed through the operator's
// own debug form, so that nested operators read the same. Read as the layout
// reads it (a level of nesting, the name, the option), but built from the
// decoded parts: a default operator would allocate a kind-0 record only to
// drop it, a third of a program's allocations.
npu_ir::codec::DecodeResult<npu_ir::Operator> npu_ir::codec::Codec<npu_ir::Operator>::read(
    Reader& r) {
  TRY(r.enter());
  Nested nested(r);
  std::string name = TRY(r.read_string());
  OperatorOption option = TRY(codec::read<OperatorOption>(r));
  return npu_ir::Operator{std::move(name), std::move(option)};
}
void npu_ir::codec::Codec<npu_ir::Operator>::write(Writer& w, const npu_ir::Operator& v) {
  LayoutCodec<npu_ir::Operator>::write(w, v);
}
void npu_ir::codec::Codec<npu_ir::Operator>::debug(npu_utils::Formatter& f,
                                                   const npu_ir::Operator& v) {
  npu_ir::debug_fmt(f, v);
}
bool npu_ir::codec::Codec<npu_ir::Operator>::equal(const npu_ir::Operator& a,
                                                   const npu_ir::Operator& b) {
  return LayoutCodec<npu_ir::Operator>::equal(a, b);
}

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
