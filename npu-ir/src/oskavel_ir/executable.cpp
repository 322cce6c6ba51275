// Codec, equality, debug form and entry lookups of Executable.
#include "npu-ir/src/oskavel_ir/executable.h"

#include "npu-ir/src/codec/layout.h"

// Lists the members that make up an Executable record and builds decoding, encoding, equality and
// the debug form on the codec that uses this list. The step lookup is separate: it follows the
// positions in a description entry into the low-level IR held by the same object.
template <>
struct npu_ir::codec::Layout<npu_ir::Executable> {
  using T = npu_ir::Executable;
  static constexpr std::string_view name = "Executable";
  static constexpr auto fields =
      std::tuple{field("program_binary", &T::program_binary), field("description", &T::description),
                 field("low_level_ir", &T::low_level_ir)};
};
NPU_CODEC_DEFINE(npu_ir::Executable)

namespace npu_ir {

codec::DecodeResult<Executable> Executable::deserialize(std::span<const std::uint8_t> bytes) {
  return codec::decode<Executable>(bytes);
}

std::vector<std::uint8_t> Executable::serialize() const {
  return codec::encode(*this);
}

std::optional<std::string_view> Executable::entry_step_name(const DescriptionEntry& entry) const {
  const std::optional<std::uint64_t> step = entry.value.step();
  if (!step) return std::nullopt;
  const Execution* execution = low_level_ir.execution(entry.pe_index, entry.execution_index);
  // The pointer is tested first because the step count is read through it. With 3 steps, positions
  // 0 to 2 are accepted and 3 gives nothing.
  if (execution == nullptr || *step >= execution->steps.size()) return std::nullopt;
  return execution->steps[*step].kind_text();
}

bool operator==(const Executable& a, const Executable& b) {
  return codec::equal(a, b);
}

void debug_fmt(npu_utils::Formatter& f, const Executable& v) {
  codec::Codec<Executable>::debug(f, v);
}

}  // namespace npu_ir
