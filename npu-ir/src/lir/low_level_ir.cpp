// Codec, equality, debug form and lookups of LowLevelIr.
#include "npu-ir/src/lir/low_level_ir.h"

#include "npu-ir/src/codec/layout.h"

template <>
struct npu_ir::codec::Layout<npu_ir::LowLevelIr> {
  using T = npu_ir::LowLevelIr;
  static constexpr std::string_view name = "LowLevelIr";
  // The order of the entries is the order on the wire, so moving one changes the format of stored
  // programs. The strings label the fields in the debug form. A new member of LowLevelIr needs an
  // entry here to be written, read, compared and printed.
  static constexpr auto fields = std::tuple{field("tensors", &T::tensors),
                                            field("inputs", &T::inputs),
                                            field("outputs", &T::outputs),
                                            field("static_tensors", &T::static_tensors),
                                            field("address_map", &T::address_map),
                                            field("pe_executions", &T::pe_executions),
                                            field("external_operators", &T::external_operators)};
};
NPU_CODEC_DEFINE(npu_ir::LowLevelIr)

namespace npu_ir {

npu_utils::Result<LowLevelIr> LowLevelIr::from_bytes(std::span<const std::uint8_t> bytes) {
  auto v = codec::decode<LowLevelIr>(bytes);
  if (!v) return std::unexpected(v.error().to_error());
  // `*v` is an lvalue inside the decode result; without the move the whole program would be copied
  // into the returned Result.
  return std::move(*v);
}

const Execution* LowLevelIr::execution(std::uint64_t pe_index,
                                       std::uint64_t execution_index) const {
  // Each position is checked before it is used as an index: with two PEs, pe_index 2 already gives
  // null. The pointer refers into pe_executions, so changing those lists can leave it dangling.
  if (pe_index >= pe_executions.size()) return nullptr;
  const auto& executions = pe_executions[pe_index].executions;
  if (execution_index >= executions.size()) return nullptr;
  return &executions[execution_index];
}

bool operator==(const LowLevelIr& a, const LowLevelIr& b) {
  return codec::equal(a, b);
}

void debug_fmt(npu_utils::Formatter& f, const LowLevelIr& v) {
  codec::Codec<LowLevelIr>::debug(f, v);
}

}  // namespace npu_ir
