// Second-generation tensor-unit commands: the five command kinds, the
// optional stages of one pass through the tensor unit (named option
// enumerations), and where a pass commits its result.
#pragma once

#include <cstdint>
#include <variant>

#include "npu-ir-common/src/buffer_type.h"
#include "npu-ir-common/src/shape/projection_shape.h"
#include "npu-ir/src/tu_ops/corvanta/fetch.h"
#include "npu-ir/src/tu_ops/corvanta/operation_stages.h"
#include "npu-ir/src/tu_ops/corvanta/register_files.h"
#include "npu-ir/src/tu_ops/corvanta/ve_pass.h"
#include "npu-ir/src/tu_ops/corvanta/vector_stages.h"
#include "npu-utils/src/value_copies.h"

namespace npu_ir::tu_ops::corvanta {

// Models the work of a tensor unit as plain values that can be compared, copied, encoded and, for
// two of the store commands, executed. Command holds one of five wrappers, each with its payload
// in `inner`. A TuExec payload runs from a mandatory fetch unit through stages that may each be
// absent to a mandatory commit target. StoVrf and StoTab payloads go to their execute functions,
// where the buffer of each stage's result is the input of the next. Equality is by content
// throughout, and the copies of the variant types are compiled in command_copies.cpp.
struct OptionOperationUnitSome {
  friend bool operator==(const OptionOperationUnitSome&, const OptionOperationUnitSome&) = default;
  FeedBuffer feed_buffer;
  TensorRegisterFileSequencer tensor_register_file_sequencer;
  DotProductEngine dot_product_engine;
};
// The three records of the operation unit are present or absent together, so a pass cannot hold a
// dot-product engine without its feed buffer and sequencer.
struct OptionOperationUnit : OptionEnum<OptionOperationUnitSome> {
  // Only declares the copies and moves. Each type that uses this macro here needs its
  // NPU_COPIES_DEFINE line in command_copies.cpp, or code that copies it fails to link.
  NPU_COPIES_OUT_OF_LINE(OptionOperationUnit);
  friend bool operator==(const OptionOperationUnit&, const OptionOperationUnit&) = default;
  using OptionEnum::OptionEnum;
};

struct OptionGlobalAdderTreeSome {
  friend bool operator==(const OptionGlobalAdderTreeSome&,
                         const OptionGlobalAdderTreeSome&) = default;
  GlobalAdderTree global_adder_tree;
};
struct OptionGlobalAdderTree : OptionEnum<OptionGlobalAdderTreeSome> {
  NPU_COPIES_OUT_OF_LINE(OptionGlobalAdderTree);
  // Compares the OptionEnum base, the only state of this type: presence counts as well as the
  // payload, so an absent stage differs from a present one with default fields.
  friend bool operator==(const OptionGlobalAdderTree&, const OptionGlobalAdderTree&) = default;
  using OptionEnum::OptionEnum;
};

struct OptionCastCompactionSome {
  friend bool operator==(const OptionCastCompactionSome&,
                         const OptionCastCompactionSome&) = default;
  CastCompaction cast_compaction;
};
// A type of its own rather than an alias of OptionEnum, so that it can have its own out-of-line
// copies and its own codec declaration.
struct OptionCastCompaction : OptionEnum<OptionCastCompactionSome> {
  NPU_COPIES_OUT_OF_LINE(OptionCastCompaction);
  friend bool operator==(const OptionCastCompaction&, const OptionCastCompaction&) = default;
  using OptionEnum::OptionEnum;
};

struct OptionTransposeEngineSome {
  friend bool operator==(const OptionTransposeEngineSome&,
                         const OptionTransposeEngineSome&) = default;
  TransposeEngine transpose_engine;
};
struct OptionTransposeEngine : OptionEnum<OptionTransposeEngineSome> {
  NPU_COPIES_OUT_OF_LINE(OptionTransposeEngine);
  friend bool operator==(const OptionTransposeEngine&, const OptionTransposeEngine&) = default;
  using OptionEnum::OptionEnum;
};

// The payload is a named struct even for a single record, so the stage keeps a field name,
// `vector_engine`, in place of a bare value.
struct OptionVectorEngineSome {
  friend bool operator==(const OptionVectorEngineSome&, const OptionVectorEngineSome&) = default;
  VectorEngine vector_engine;
};
struct OptionVectorEngine : OptionEnum<OptionVectorEngineSome> {
  NPU_COPIES_OUT_OF_LINE(OptionVectorEngine);
  friend bool operator==(const OptionVectorEngine&, const OptionVectorEngine&) = default;
  using OptionEnum::OptionEnum;
};

struct OptionLocalVectorReduceTreeSome {
  friend bool operator==(const OptionLocalVectorReduceTreeSome&,
                         const OptionLocalVectorReduceTreeSome&) = default;
  LocalVectorReduceTree local_vector_reduce_tree;
};
struct OptionLocalVectorReduceTree : OptionEnum<OptionLocalVectorReduceTreeSome> {
  NPU_COPIES_OUT_OF_LINE(OptionLocalVectorReduceTree);
  friend bool operator==(const OptionLocalVectorReduceTree&,
                         const OptionLocalVectorReduceTree&) = default;
  using OptionEnum::OptionEnum;
};

struct OptionLoadTensorRegisterFileSome {
  friend bool operator==(const OptionLoadTensorRegisterFileSome&,
                         const OptionLoadTensorRegisterFileSome&) = default;
  // The same record type is the whole payload of CommandStoTrf, so a change to it reaches both the
  // optional stage and the store command.
  LoadTensorRegisterFile load_tensor_register_file;
};
struct OptionLoadTensorRegisterFile : OptionEnum<OptionLoadTensorRegisterFileSome> {
  NPU_COPIES_OUT_OF_LINE(OptionLoadTensorRegisterFile);
  friend bool operator==(const OptionLoadTensorRegisterFile&,
                         const OptionLoadTensorRegisterFile&) = default;
  using OptionEnum::OptionEnum;
};

struct OptionVectorRegisterFileUnitSome {
  friend bool operator==(const OptionVectorRegisterFileUnitSome&,
                         const OptionVectorRegisterFileUnitSome&) = default;
  // The load and the sequencer form one option: either both are set or neither is.
  LoadVectorRegisterFile load_vector_register_file;
  VectorRegisterFileSequencer vector_register_file_sequencer;
};
struct OptionVectorRegisterFileUnit : OptionEnum<OptionVectorRegisterFileUnitSome> {
  NPU_COPIES_OUT_OF_LINE(OptionVectorRegisterFileUnit);
  friend bool operator==(const OptionVectorRegisterFileUnit&,
                         const OptionVectorRegisterFileUnit&) = default;
  using OptionEnum::OptionEnum;
};

struct OptionWriteToTensorRegisterFileSome {
  friend bool operator==(const OptionWriteToTensorRegisterFileSome&,
                         const OptionWriteToTensorRegisterFileSome&) = default;
  WriteToRegisterFile write_to_register_file;
  // Part of the comparison: two writes that differ only in `mac_rows` are unequal.
  std::uint64_t mac_rows = 0;
};
struct OptionWriteToTensorRegisterFile : OptionEnum<OptionWriteToTensorRegisterFileSome> {
  NPU_COPIES_OUT_OF_LINE(OptionWriteToTensorRegisterFile);
  friend bool operator==(const OptionWriteToTensorRegisterFile&,
                         const OptionWriteToTensorRegisterFile&) = default;
  using OptionEnum::OptionEnum;
};

namespace commit_to {
struct Sram {
  friend bool operator==(const Sram&, const Sram&) = default;
  CommitUnit commit_unit;
};
// Separate from Sram because the two targets carry different records; code that reads a CommitTo
// has to check which alternative it holds before taking one out.
struct Trf {
  friend bool operator==(const Trf&, const Trf&) = default;
  WriteToTensorRegisterFile write_to_tensor_register_file;
};
}  // namespace commit_to

// Where a pass's result goes: 0 `Sram` through the commit unit, 1 `Trf`
// into the tensor register file.
struct CommitTo : std::variant<commit_to::Sram, commit_to::Trf> {
  NPU_COPIES_OUT_OF_LINE(CommitTo);
  // Compares the alternative first and the record second, so an Sram target never equals a Trf
  // target, whatever their contents.
  friend bool operator==(const CommitTo&, const CommitTo&) = default;
  using Sram = commit_to::Sram;
  using Trf = commit_to::Trf;
  using variant::variant;
};

// One pass through the tensor unit.
struct CommandTuExec {
  // Compares field by field in declaration order and stops at the first difference. The shape and
  // the context fields count too: two passes with identical stages but different `context_id` are
  // unequal.
  friend bool operator==(const CommandTuExec&, const CommandTuExec&) = default;
  // Not an option, unlike the five fields that follow: a pass has fetch settings even when all the
  // stages between fetch and commit are absent.
  FetchUnit fetch_unit;
  OptionOperationUnit operation_unit;
  OptionGlobalAdderTree global_adder_tree;
  OptionVePass pass_op;
  OptionCastCompaction cast_compaction;
  OptionTransposeEngine transpose_engine;
  CommitTo commit_to;
  // Stored beside the stages and not computed by this struct, so code that changes a stage has to
  // bring the shape up to date itself.
  BufferShape output_shape;
  ExecutionContext context;
  ContextId context_id;
};

// Store into the tensor register file.
struct CommandStoTrf {
  friend bool operator==(const CommandStoTrf&, const CommandStoTrf&) = default;
  // This one record is the whole command; there is no chain of stages to run for it in
  // command_stages.cpp.
  LoadTensorRegisterFile load_tensor_register_file;
};

// Store into the vector register file.
struct CommandStoVrf {
  friend bool operator==(const CommandStoVrf&, const CommandStoVrf&) = default;
  // Receives the command's input directly. With no fetch sequencer in front, this command has no
  // place for padding, a table lookup or a conversion.
  FetchNetwork fetch_network;
  // Runs second, on the buffer the network produced; its result, value or error, is the result of
  // execute_sto_vrf.
  WriteToRegisterFile write_to_rf;
};

// Store a lookup table.
struct CommandStoTab {
  friend bool operator==(const CommandStoTab&, const CommandStoTab&) = default;
  // Handed exactly one input buffer by execute_sto_tab, while an interleaving sequencer takes two,
  // so the record here has to be a non-interleaving one.
  FetchSequencer fetch_sequencer;
  FetchNetwork fetch_network;
  CommitUnit commit_unit;
  // Still counts in the comparison: two commands that differ only here are unequal, though
  // execute_sto_tab treats them alike.
  std::uint64_t table_dup_count = 0;
};

// The stage chains of the two store commands (command_stages.cpp); the first
// error ends the chain and is returned unchanged.
// The input through the fetch network, written into a new register-file
// image.
[[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> execute_sto_vrf(
    const CommandStoVrf& command, const npu_ir_common::Buffer& input);
// The input through the fetch sequencer and the fetch network, committed
// into a new zero-filled buffer; `table_dup_count` is not read.
[[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> execute_sto_tab(
    const CommandStoTab& command, const npu_ir_common::Buffer& input);

// The cycles and result of a command, for scheduling and allocation only.
struct CommandVoid {
  friend bool operator==(const CommandVoid&, const CommandVoid&) = default;
  // Given by whoever builds the record, since there are no stages here to derive it from; it stays
  // 0 if not set.
  std::uint64_t num_cycle = 0;
  npu_ir_common::ProjectionShape output_shape;
  npu_ir_common::BufferType output_buffer_type = npu_ir_common::BufferType::Dram;
  ElementType output_element_type = default_element_type();
  ExecutionContext execution_context;
};

namespace command {
// The wrapper gives the alternative a short name apart from its payload type. For a Command c that
// holds a pass, std::get<Command::TuExec>(c).inner is the CommandTuExec.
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
struct StoTab {
  friend bool operator==(const StoTab&, const StoTab&) = default;
  CommandStoTab inner;
};
struct Void {
  friend bool operator==(const Void&, const Void&) = default;
  CommandVoid inner;
};
}  // namespace command

// A second-generation command, the `inner` of the CorvantaCommand operator:
// 0 `TuExec`, 1 `StoTrf`, 2 `StoVrf`, 3 `StoTab`, 4 `Void`. Its display form
// is the variant name.
struct Command : std::variant<command::TuExec, command::StoTrf, command::StoVrf, command::StoTab,
                              command::Void> {
  // A copy of a Command may have to copy any of the five payloads with all their stages, which is
  // why the code is compiled once and not in each file that copies one.
  NPU_COPIES_OUT_OF_LINE(Command);
  friend bool operator==(const Command&, const Command&) = default;
  using TuExec = command::TuExec;
  using StoTrf = command::StoTrf;
  using StoVrf = command::StoVrf;
  using StoTab = command::StoTab;
  using Void = command::Void;
  using variant::variant;

  // "TuExec", "StoTrf", "StoVrf", "StoTab" or "Void".
  std::string_view name() const;
};
using TuCommand = Command;

}  // namespace npu_ir::tu_ops::corvanta

namespace npu_ir::tu_ops {
// The command the CorvantaCommand operator holds.
using CorvantaCommand = corvanta::Command;
}  // namespace npu_ir::tu_ops

// Inherits the string_view formatter and with it the parsing of format specs, so width and
// alignment work: "{:>8}" on a StoTrf command gives two spaces and then the six letters.
template <>
struct fmt::formatter<npu_ir::tu_ops::corvanta::Command> : fmt::formatter<std::string_view> {
  // Prints the name alone, so two TuExec commands with different stages look the same in a log;
  // use the comparison operator to tell them apart.
  auto format(const npu_ir::tu_ops::corvanta::Command& c, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(c.name(), ctx);
  }
};

// The declarations stand at global scope, after the namespaces are closed, and therefore use fully
// qualified names.
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::OptionOperationUnit);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::OptionGlobalAdderTree);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::OptionCastCompaction);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::OptionTransposeEngine);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::OptionVectorEngine);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::OptionLocalVectorReduceTree);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::OptionLoadTensorRegisterFile);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::OptionVectorRegisterFileUnit);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::OptionWriteToTensorRegisterFile);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::CommitTo);
// The plain command structs need a codec but no line in command_copies.cpp: their implicit copies
// call the out-of-line copies of their variant fields.
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::CommandTuExec);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::CommandStoTrf);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::CommandStoVrf);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::CommandStoTab);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::CommandVoid);
// TuCommand and CorvantaCommand are aliases of this type, so this one declaration serves all three
// names.
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::Command);
