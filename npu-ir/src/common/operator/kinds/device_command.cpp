// Device-command kinds: instruction words, pass programs and dynamic code:
// codecs, summary forms, tensor lists and their kind table.

#include "npu-ir/src/common/operator/kinds/device_command.h"

#include <fmt/format.h>

#include "npu-ir/src/common/operator/kind_define.h"
#include "npu-ir/src/tu_ops/corvanta/command.h"
#include "npu-ir/src/tu_ops/corvanta/tensor_unit.h"
#include "npu-ir/src/tu_ops/tamrel/command.h"
#include "npu-ir/src/tu_ops/tu_contraction.h"
#include "npu-ir/src/tu_ops/virtual_tu/virtual_tensor_unit.h"
#include "npu-ir/src/vector_ops/pass_ops.h"

namespace npu_ir::codec {
template <>
struct Layout<op::IsaInstruction> {
  static constexpr std::string_view name = "IsaInstruction";
  static constexpr auto fields = std::tuple{
      field("inputs", &op::IsaInstruction::inputs), field("output", &op::IsaInstruction::output),
      field("instructions", &op::IsaInstruction::instructions)};
};

template <>
struct Layout<op::TestDynamicCode> {
  static constexpr std::string_view name = "TestDynamicCode";
  static constexpr auto fields = std::tuple{
      field("input", &op::TestDynamicCode::input), field("code", &op::TestDynamicCode::code),
      field("degree", &op::TestDynamicCode::degree),
      field("target_address", &op::TestDynamicCode::target_address),
      field("output", &op::TestDynamicCode::output)};
};

template <>
struct Layout<op::LowLevelPassOps> {
  static constexpr std::string_view name = "LowLevelPassOps";
  static constexpr auto fields = std::tuple{field("inputs", &op::LowLevelPassOps::inputs),
                                            field("output", &op::LowLevelPassOps::output),
                                            field("scratchpads", &op::LowLevelPassOps::scratchpads),
                                            field("ops", &op::LowLevelPassOps::ops)};
};

}  // namespace npu_ir::codec

NPU_CODEC_DEFINE(npu_ir::op::IsaInstruction)

NPU_CODEC_DEFINE(npu_ir::op::TestDynamicCode)

NPU_CODEC_DEFINE(npu_ir::op::LowLevelPassOps)

npu_ir::op::LowLevelPassOps::LowLevelPassOps() = default;
npu_ir::op::LowLevelPassOps::LowLevelPassOps(const LowLevelPassOps&) = default;
npu_ir::op::LowLevelPassOps::LowLevelPassOps(LowLevelPassOps&&) noexcept = default;
npu_ir::op::LowLevelPassOps& npu_ir::op::LowLevelPassOps::operator=(const LowLevelPassOps&) =
    default;
npu_ir::op::LowLevelPassOps& npu_ir::op::LowLevelPassOps::operator=(LowLevelPassOps&&) noexcept =
    default;
npu_ir::op::LowLevelPassOps::~LowLevelPassOps() = default;

namespace npu_ir::op {
namespace {

using namespace print;

constexpr KindOps kDeviceCommandKinds[] = {
    detail::define_kind<IsaInstruction>([](const IsaInstruction& k, TensorLists& t) {
      t.in(k.inputs);
      t.out(k.output);
    }),

    detail::define_kind<TestDynamicCode>(
        [](const TestDynamicCode& k, TensorLists& t) {
          t.in(k.input, k.code);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const TestDynamicCode& k) {
          out += fmt::format("{}\ndegree: {}, target: {}", name, k.degree, k.target_address);
        }),

    detail::define_kind<LowLevelPassOps>(
        [](const LowLevelPassOps& k, TensorLists& t) {
          t.in(k.inputs);
          for (const auto& scratchpad : k.scratchpads) t.in(std::get<1>(scratchpad));
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const LowLevelPassOps& k) {
          out += fmt::format("{}\nops: {}", name, debug(*k.ops));
        }),
};

}  // namespace

std::span<const KindOps> device_command_kinds() {
  return kDeviceCommandKinds;
}

}  // namespace npu_ir::op
