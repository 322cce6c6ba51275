// Device-command kinds: instruction words, pass programs, tensor-unit commands, dynamic code:
// codecs, summary forms, tensor lists and the kind table of the family.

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

template <>
struct Layout<op::LowLevelTuOps> {
  static constexpr std::string_view name = "LowLevelTuOps";
  static constexpr auto fields = std::tuple{field("inputs", &op::LowLevelTuOps::inputs),
                                            field("output", &op::LowLevelTuOps::output),
                                            field("inner", &op::LowLevelTuOps::inner)};
};

template <>
struct Layout<op::TamrelCommand> {
  static constexpr std::string_view name = "TamrelCommand";
  static constexpr auto fields = std::tuple{
      field("inputs", &op::TamrelCommand::inputs), field("trf", &op::TamrelCommand::trf),
      field("output", &op::TamrelCommand::output), field("inner", &op::TamrelCommand::inner)};
};

template <>
struct Layout<op::CorvantaCommand> {
  static constexpr std::string_view name = "CorvantaCommand";
  static constexpr auto fields =
      std::tuple{field("sram_inputs", &op::CorvantaCommand::sram_inputs),
                 field("trf", &op::CorvantaCommand::trf),
                 field("vrfs", &op::CorvantaCommand::vrfs),
                 field("lookup_table", &op::CorvantaCommand::lookup_table),
                 field("custom_snoop_bitmap", &op::CorvantaCommand::custom_snoop_bitmap),
                 field("vacc", &op::CorvantaCommand::vacc),
                 field("branch_log", &op::CorvantaCommand::branch_log),
                 field("vrf_cache_scratchpad", &op::CorvantaCommand::vrf_cache_scratchpad),
                 field("shared_output", &op::CorvantaCommand::shared_output),
                 field("outputs", &op::CorvantaCommand::outputs),
                 field("inner", &op::CorvantaCommand::inner)};
};

template <>
struct Layout<op::CorvantaCommandSpec> {
  static constexpr std::string_view name = "CorvantaCommandSpec";
  static constexpr auto fields = std::tuple{field("trf_mode", &op::CorvantaCommandSpec::trf_mode),
                                            field("inner", &op::CorvantaCommandSpec::inner)};
};

template <>
struct Layout<op::LowLevelTuContraction> {
  static constexpr std::string_view name = "LowLevelTuContraction";
  static constexpr auto fields =
      std::tuple{field("input", &op::LowLevelTuContraction::input),
                 field("filter", &op::LowLevelTuContraction::filter),
                 field("bias_opt", &op::LowLevelTuContraction::bias_opt),
                 field("output", &op::LowLevelTuContraction::output),
                 field("inner", &op::LowLevelTuContraction::inner),
                 field("tail_padding", &op::LowLevelTuContraction::tail_padding),
                 field("slidings", &op::LowLevelTuContraction::slidings)};
};

template <>
struct Layout<op::VirtualTensorUnit> {
  static constexpr std::string_view name = "VirtualTensorUnit";
  static constexpr auto fields = std::tuple{field("inputs", &op::VirtualTensorUnit::inputs),
                                            field("output", &op::VirtualTensorUnit::output),
                                            field("inner", &op::VirtualTensorUnit::inner)};
};

}  // namespace npu_ir::codec

NPU_CODEC_DEFINE(npu_ir::op::IsaInstruction)

NPU_CODEC_DEFINE(npu_ir::op::TestDynamicCode)

NPU_CODEC_DEFINE(npu_ir::op::LowLevelPassOps)

NPU_CODEC_DEFINE(npu_ir::op::LowLevelTuOps)

NPU_CODEC_DEFINE(npu_ir::op::TamrelCommand)

NPU_CODEC_DEFINE(npu_ir::op::CorvantaCommand)

NPU_CODEC_DEFINE(npu_ir::op::CorvantaCommandSpec)

NPU_CODEC_DEFINE(npu_ir::op::LowLevelTuContraction)

NPU_CODEC_DEFINE(npu_ir::op::VirtualTensorUnit)

npu_ir::op::LowLevelPassOps::LowLevelPassOps() = default;
npu_ir::op::LowLevelPassOps::LowLevelPassOps(const LowLevelPassOps&) = default;
npu_ir::op::LowLevelPassOps::LowLevelPassOps(LowLevelPassOps&&) noexcept = default;
npu_ir::op::LowLevelPassOps& npu_ir::op::LowLevelPassOps::operator=(const LowLevelPassOps&) =
    default;
npu_ir::op::LowLevelPassOps& npu_ir::op::LowLevelPassOps::operator=(LowLevelPassOps&&) noexcept =
    default;
npu_ir::op::LowLevelPassOps::~LowLevelPassOps() = default;

npu_ir::op::LowLevelTuOps::LowLevelTuOps() = default;
npu_ir::op::LowLevelTuOps::LowLevelTuOps(const LowLevelTuOps&) = default;
npu_ir::op::LowLevelTuOps::LowLevelTuOps(LowLevelTuOps&&) noexcept = default;
npu_ir::op::LowLevelTuOps& npu_ir::op::LowLevelTuOps::operator=(const LowLevelTuOps&) = default;
npu_ir::op::LowLevelTuOps& npu_ir::op::LowLevelTuOps::operator=(LowLevelTuOps&&) noexcept = default;
npu_ir::op::LowLevelTuOps::~LowLevelTuOps() = default;

npu_ir::op::TamrelCommand::TamrelCommand() = default;
npu_ir::op::TamrelCommand::TamrelCommand(const TamrelCommand&) = default;
npu_ir::op::TamrelCommand::TamrelCommand(TamrelCommand&&) noexcept = default;
npu_ir::op::TamrelCommand& npu_ir::op::TamrelCommand::operator=(const TamrelCommand&) = default;
npu_ir::op::TamrelCommand& npu_ir::op::TamrelCommand::operator=(TamrelCommand&&) noexcept = default;
npu_ir::op::TamrelCommand::~TamrelCommand() = default;

npu_ir::op::CorvantaCommand::CorvantaCommand() = default;
npu_ir::op::CorvantaCommand::CorvantaCommand(const CorvantaCommand&) = default;
npu_ir::op::CorvantaCommand::CorvantaCommand(CorvantaCommand&&) noexcept = default;
npu_ir::op::CorvantaCommand& npu_ir::op::CorvantaCommand::operator=(const CorvantaCommand&) =
    default;
npu_ir::op::CorvantaCommand& npu_ir::op::CorvantaCommand::operator=(CorvantaCommand&&) noexcept =
    default;
npu_ir::op::CorvantaCommand::~CorvantaCommand() = default;

npu_ir::op::CorvantaCommandSpec::CorvantaCommandSpec() = default;
npu_ir::op::CorvantaCommandSpec::CorvantaCommandSpec(const CorvantaCommandSpec&) = default;
npu_ir::op::CorvantaCommandSpec::CorvantaCommandSpec(CorvantaCommandSpec&&) noexcept = default;
npu_ir::op::CorvantaCommandSpec& npu_ir::op::CorvantaCommandSpec::operator=(
    const CorvantaCommandSpec&) = default;
npu_ir::op::CorvantaCommandSpec& npu_ir::op::CorvantaCommandSpec::operator=(
    CorvantaCommandSpec&&) noexcept = default;
npu_ir::op::CorvantaCommandSpec::~CorvantaCommandSpec() = default;

npu_ir::op::LowLevelTuContraction::LowLevelTuContraction() = default;
npu_ir::op::LowLevelTuContraction::LowLevelTuContraction(const LowLevelTuContraction&) = default;
npu_ir::op::LowLevelTuContraction::LowLevelTuContraction(LowLevelTuContraction&&) noexcept =
    default;
npu_ir::op::LowLevelTuContraction& npu_ir::op::LowLevelTuContraction::operator=(
    const LowLevelTuContraction&) = default;
npu_ir::op::LowLevelTuContraction& npu_ir::op::LowLevelTuContraction::operator=(
    LowLevelTuContraction&&) noexcept = default;
npu_ir::op::LowLevelTuContraction::~LowLevelTuContraction() = default;

npu_ir::op::VirtualTensorUnit::VirtualTensorUnit() = default;
npu_ir::op::VirtualTensorUnit::VirtualTensorUnit(const VirtualTensorUnit&) = default;
npu_ir::op::VirtualTensorUnit::VirtualTensorUnit(VirtualTensorUnit&&) noexcept = default;
npu_ir::op::VirtualTensorUnit& npu_ir::op::VirtualTensorUnit::operator=(const VirtualTensorUnit&) =
    default;
npu_ir::op::VirtualTensorUnit& npu_ir::op::VirtualTensorUnit::operator=(
    VirtualTensorUnit&&) noexcept = default;
npu_ir::op::VirtualTensorUnit::~VirtualTensorUnit() = default;

namespace npu_ir::op {
namespace {

using namespace print;

constexpr KindOps kKinds[] = {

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

    detail::define_kind<LowLevelTuOps>([](const LowLevelTuOps& k, TensorLists& t) {
      t.in(k.inputs);
      t.out(k.output);
    }),

    detail::define_kind<TamrelCommand>([](const TamrelCommand& k, TensorLists& t) {
      t.in(k.inputs, k.trf);
      t.out(k.output);
    }),

    detail::define_kind<CorvantaCommand>(
        [](const CorvantaCommand& k, TensorLists& t) {
          t.in(k.sram_inputs, k.trf, k.vrfs, k.lookup_table, k.custom_snoop_bitmap, k.vacc,
               k.branch_log, k.vrf_cache_scratchpad, k.shared_output);
          t.out(k.outputs);
        },
        [](std::string& out, std::string_view, const CorvantaCommand& k) {
          out += fmt::format("Corvanta::{}", *k.inner);
        }),

    detail::define_kind<CorvantaCommandSpec>(
        [](const CorvantaCommandSpec& k, TensorLists& t) -> npu_utils::Result<void> {
          // Decoded programs may hold another kind here: an error, not a stop.
          if (!k.inner->holds<CorvantaCommand>()) {
            return npu_utils::fail("inner must be CorvantaCommand");
          }
          return t.nested(*k.inner);
        }),

    detail::define_kind<LowLevelTuContraction>(
        [](const LowLevelTuContraction& k, TensorLists& t) {
          t.in(k.input, k.filter, k.bias_opt);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const LowLevelTuContraction& k) {
          out += fmt::format("{}\ntail_padding: {}\nslidings: {}", name, pair(k.tail_padding),
                             list(k.slidings));
        }),

    detail::define_kind<VirtualTensorUnit>([](const VirtualTensorUnit& k, TensorLists& t) {
      // Carries an inputs list but reads no tensor the graph builder or the
      // readiness check must wait for: no inputs are reported.
      t.out(k.output);
    }),

};

}  // namespace

std::span<const KindOps> device_command_kinds() {
  return kKinds;
}

}  // namespace npu_ir::op
