// Codecs of the first-generation commands.
#include "npu-ir/src/tu_ops/tamrel/command.h"

#include <array>

#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/tu_ops/record_layout.h"
#include "npu-utils/src/invariant.h"

namespace tr = npu_ir::tu_ops::tamrel;
using npu_ir::codec::struct_variant;

namespace npu_ir::tu_ops::tamrel {

std::string_view Command::name() const {
  static constexpr std::array<std::string_view, 3> names = {"TuExec", "StoTrf", "StoVrf"};
  NPU_ENSURE(index() < names.size(), "command is valueless");
  return names[index()];
}

}  // namespace npu_ir::tu_ops::tamrel

TU_OPTION(tr::OptionTransposeEngine, "OptionTransposeEngine", tr::OptionTransposeEngineSome,
          TU_FIELD(tr::OptionTransposeEngineSome, transpose_engine));

TU_RECORD(tr::CommandTuExec, "CommandTuExec", TU_FIELD(tr::CommandTuExec, fetch_unit),
          TU_FIELD(tr::CommandTuExec, global_adder_tree),
          TU_FIELD(tr::CommandTuExec, operation_unit),
          TU_FIELD(tr::CommandTuExec, transpose_engine), TU_FIELD(tr::CommandTuExec, commit_unit),
          TU_FIELD(tr::CommandTuExec, output_shape),
          TU_FIELD(tr::CommandTuExec, output_element_type));
NPU_CODEC_DEFINE(tr::CommandTuExec)

tr::CommandTuExec::CommandTuExec() = default;
tr::CommandTuExec::CommandTuExec(const CommandTuExec&) = default;
tr::CommandTuExec::CommandTuExec(CommandTuExec&&) noexcept = default;
tr::CommandTuExec& tr::CommandTuExec::operator=(const CommandTuExec&) = default;
tr::CommandTuExec& tr::CommandTuExec::operator=(CommandTuExec&&) noexcept = default;
tr::CommandTuExec::~CommandTuExec() = default;

TU_RECORD(tr::CommandStoTrf, "CommandStoTrf",
          TU_FIELD(tr::CommandStoTrf, load_tensor_register_file));
NPU_CODEC_DEFINE(tr::CommandStoTrf)

TU_RECORD(tr::CommandStoVrf, "CommandStoVrf",
          TU_FIELD(tr::CommandStoVrf, load_vector_register_file));
NPU_CODEC_DEFINE(tr::CommandStoVrf)

TU_RECORD(tr::Command::TuExec, "TuExec", TU_FIELD(tr::Command::TuExec, inner));
TU_RECORD(tr::Command::StoTrf, "StoTrf", TU_FIELD(tr::Command::StoTrf, inner));
TU_RECORD(tr::Command::StoVrf, "StoVrf", TU_FIELD(tr::Command::StoVrf, inner));
TU_VARIANTS(tr::Command, "Command", struct_variant("TuExec"), struct_variant("StoTrf"),
            struct_variant("StoVrf"));
NPU_CODEC_DEFINE(tr::Command)

// Copies and moves of the variant records, compiled once here (value_copies.h).
namespace npu_ir::tu_ops::tamrel {
NPU_COPIES_DEFINE(Command)
}  // namespace npu_ir::tu_ops::tamrel
