// First-generation tensor-unit commands: one pass through the tensor unit
// (`TuExec`) and the two register-file stores, which carry the same bytes and
// differ only in their variant index.
#pragma once

#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "npu-ir/src/tu_ops/tamrel/stages.h"
#include "npu-utils/src/value_copies.h"

namespace npu_ir::tu_ops::tamrel {

struct OptionTransposeEngineSome {
  friend bool operator==(const OptionTransposeEngineSome&,
                         const OptionTransposeEngineSome&) = default;
  TransposeEngine transpose_engine;
};
struct OptionTransposeEngine : OptionEnum<OptionTransposeEngineSome> {
  friend bool operator==(const OptionTransposeEngine&, const OptionTransposeEngine&) = default;
  using OptionEnum::OptionEnum;
};

struct CommandTuExec {
  // Out of line: copying every stage's record is much code, compiled once in
  // the codec's file instead of in every file that copies one.
  CommandTuExec();
  CommandTuExec(const CommandTuExec&);
  CommandTuExec(CommandTuExec&&) noexcept;
  CommandTuExec& operator=(const CommandTuExec&);
  CommandTuExec& operator=(CommandTuExec&&) noexcept;
  ~CommandTuExec();
  friend bool operator==(const CommandTuExec&, const CommandTuExec&) = default;
  FetchUnit fetch_unit;
  GlobalAdderTree global_adder_tree;
  OperationUnit operation_unit;
  OptionTransposeEngine transpose_engine;
  CommitUnit commit_unit;
  BufferShape output_shape;
  ElementType output_element_type = default_element_type();
};

struct CommandStoTrf {
  friend bool operator==(const CommandStoTrf&, const CommandStoTrf&) = default;
  LoadTensorRegisterFile load_tensor_register_file;
};

struct CommandStoVrf {
  friend bool operator==(const CommandStoVrf&, const CommandStoVrf&) = default;
  LoadVectorRegisterFile load_vector_register_file;
};

namespace command {
struct TuExec {
  friend bool operator==(const TuExec&, const TuExec&) = default;
  CommandTuExec inner;
};
struct StoTrf {
  friend bool operator==(const StoTrf&, const StoTrf&) = default;
  CommandStoTrf inner;
};
struct StoVrf {
  friend bool operator==(const StoVrf&, const StoVrf&) = default;
  CommandStoVrf inner;
};
}  // namespace command

// A first-generation command, the `inner` of the TamrelCommand operator:
// 0 `TuExec`, 1 `StoTrf`, 2 `StoVrf`.
struct Command : std::variant<command::TuExec, command::StoTrf, command::StoVrf> {
  NPU_COPIES_OUT_OF_LINE(Command);
  friend bool operator==(const Command&, const Command&) = default;
  using TuExec = command::TuExec;
  using StoTrf = command::StoTrf;
  using StoVrf = command::StoVrf;
  using variant::variant;

  // "TuExec", "StoTrf" or "StoVrf".
  std::string_view name() const;
};
using TuCommand = Command;

}  // namespace npu_ir::tu_ops::tamrel

namespace npu_ir::tu_ops {
// The command the TamrelCommand operator holds.
using TamrelCommand = tamrel::Command;
}  // namespace npu_ir::tu_ops

template <>
struct fmt::formatter<npu_ir::tu_ops::tamrel::Command> : fmt::formatter<std::string_view> {
  auto format(const npu_ir::tu_ops::tamrel::Command& c, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(c.name(), ctx);
  }
};

NPU_CODEC_DECLARE(npu_ir::tu_ops::tamrel::OptionTransposeEngine);
NPU_CODEC_DECLARE(npu_ir::tu_ops::tamrel::CommandTuExec);
NPU_CODEC_DECLARE(npu_ir::tu_ops::tamrel::CommandStoTrf);
NPU_CODEC_DECLARE(npu_ir::tu_ops::tamrel::CommandStoVrf);
NPU_CODEC_DECLARE(npu_ir::tu_ops::tamrel::Command);
