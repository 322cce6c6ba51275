// The codec, equality and debug form of Operator.
#include "npu-ir/src/dfg/operator.h"

#include "npu-ir/src/codec/layout.h"
#include "npu-ir/src/common/operator/operator_print.h"

// A string on the wire: length, then UTF-8 bytes.
npu_ir::codec::DecodeResult<npu_ir::OperatorName> npu_ir::codec::Codec<npu_ir::OperatorName>::read(
    Reader& r) {
  return npu_ir::OperatorName(TRY(r.read_string_view()));
}
void npu_ir::codec::Codec<npu_ir::OperatorName>::write(Writer& w, const npu_ir::OperatorName& v) {
  w.put_string(v.view());
}
void npu_ir::codec::Codec<npu_ir::OperatorName>::debug(npu_utils::Formatter& f,
                                                       const npu_ir::OperatorName& v) {
  f.write(npu_utils::debug_str(v.view()));
}
bool npu_ir::codec::Codec<npu_ir::OperatorName>::equal(const npu_ir::OperatorName& a,
                                                       const npu_ir::OperatorName& b) {
  return a == b;
}

template <>
struct npu_ir::codec::Layout<npu_ir::Operator> {
  static constexpr std::string_view name = "Operator";
  static constexpr auto fields = std::tuple{field("name", &npu_ir::Operator::name),
                                            field("option", &npu_ir::Operator::option)};
};

// Written and compared through the layout; printed through the operator's
// own debug form, so that nested operators read the same. Read as the layout
// reads it, but built in place from the decoded parts (read_operator_parts).
npu_ir::codec::DecodeResult<npu_ir::Operator> npu_ir::codec::Codec<npu_ir::Operator>::read(
    Reader& r) {
  return read_operator_parts(r, [](std::string_view name, OperatorOption&& option) {
    return DecodeResult<npu_ir::Operator>(std::in_place, name, std::move(option));
  });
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
  npu_utils::DebugStruct(f, "Operator")
      .field("name", v.name.view())
      .field("option", v.option)
      .finish();
}

std::string to_string(const Operator& v) {
  return operator_display(v.name, v.option);
}

}  // namespace npu_ir
