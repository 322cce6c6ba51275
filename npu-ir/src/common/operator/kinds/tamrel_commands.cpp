// The first-generation command kind: its codec, tensor list and kind table.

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
// Ties each encoded name to a member pointer of TamrelCommand, in the order inputs, trf, output,
// inner. The specialization has to come before the first use that would instantiate Layout for
// this type, so it stands above NPU_CODEC_DEFINE.
template <>
struct Layout<op::TamrelCommand> {
  static constexpr std::string_view name = "TamrelCommand";
  static constexpr auto fields = std::tuple{
      field("inputs", &op::TamrelCommand::inputs), field("trf", &op::TamrelCommand::trf),
      field("output", &op::TamrelCommand::output), field("inner", &op::TamrelCommand::inner)};
};

}  // namespace npu_ir::codec

NPU_CODEC_DEFINE(npu_ir::op::TamrelCommand)

npu_ir::op::TamrelCommand::TamrelCommand() = default;
npu_ir::op::TamrelCommand::TamrelCommand(const TamrelCommand&) = default;
// Being noexcept lets std::vector move these records when it grows instead of copying them.
npu_ir::op::TamrelCommand::TamrelCommand(TamrelCommand&&) noexcept = default;
npu_ir::op::TamrelCommand& npu_ir::op::TamrelCommand::operator=(const TamrelCommand&) = default;
npu_ir::op::TamrelCommand& npu_ir::op::TamrelCommand::operator=(TamrelCommand&&) noexcept = default;
npu_ir::op::TamrelCommand::~TamrelCommand() = default;

namespace npu_ir::op {
namespace {

using namespace print;

constexpr KindOps kTamrelCommandKinds[] = {
    detail::define_kind<TamrelCommand>([](const TamrelCommand& k, TensorLists& t) {
      // trf is reported as an input next to the inputs list, while inner is encoded but not passed
      // to the tensor lists.
      t.in(k.inputs, k.trf);
      t.out(k.output);
    }),
};

}  // namespace

std::span<const KindOps> tamrel_command_kinds() {
  // The span owns nothing; the array has static storage, so it stays valid for the whole run.
  return kTamrelCommandKinds;
}

}  // namespace npu_ir::op
