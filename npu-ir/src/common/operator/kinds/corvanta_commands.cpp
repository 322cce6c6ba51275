// Second-generation command kinds (the command and its spec): codecs,
// summary forms, tensor lists and their kind table.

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

}  // namespace npu_ir::codec

NPU_CODEC_DEFINE(npu_ir::op::CorvantaCommand)

NPU_CODEC_DEFINE(npu_ir::op::CorvantaCommandSpec)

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

namespace npu_ir::op {
namespace {

using namespace print;

constexpr KindOps kCorvantaCommandKinds[] = {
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
};

}  // namespace

std::span<const KindOps> corvanta_command_kinds() {
  return kCorvantaCommandKinds;
}

}  // namespace npu_ir::op
