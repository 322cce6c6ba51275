// Codecs of the second-generation commands and their optional stages.
#include "npu-ir/src/tu_ops/corvanta/command.h"

#include <array>

#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/tu_ops/record_layout.h"
#include "npu-utils/src/invariant.h"

namespace tu = npu_ir::tu_ops;
namespace cv = npu_ir::tu_ops::corvanta;
using npu_ir::codec::struct_variant;

namespace npu_ir::tu_ops::corvanta {

// The index selects the name, so this list must keep the order of the command's alternatives,
// which is also the order in the TU_VARIANTS list for cv::Command at the end. Index 2, for
// instance, gives StoVrf. A new command needs an entry in both.
std::string_view Command::name() const {
  static constexpr std::array<std::string_view, 5> names = {"TuExec", "StoTrf", "StoVrf", "StoTab",
                                                            "Void"};
  // A valueless variant reports an index far beyond the array, so this check stops the lookup
  // before it reads out of bounds.
  NPU_ENSURE(index() < names.size(), "command is valueless");
  return names[index()];
}

}  // namespace npu_ir::tu_ops::corvanta

// Each TU_OPTION ties an optional stage to its Some record and that record's fields. A stage with
// several parts, such as this one, is present or absent as a unit: the feed buffer, the sequencer
// and the dot product engine come together.
TU_OPTION(cv::OptionOperationUnit, "OptionOperationUnit", cv::OptionOperationUnitSome,
          TU_FIELD(cv::OptionOperationUnitSome, feed_buffer),
          TU_FIELD(cv::OptionOperationUnitSome, tensor_register_file_sequencer),
          TU_FIELD(cv::OptionOperationUnitSome, dot_product_engine));
TU_OPTION(cv::OptionGlobalAdderTree, "OptionGlobalAdderTree", cv::OptionGlobalAdderTreeSome,
          TU_FIELD(cv::OptionGlobalAdderTreeSome, global_adder_tree));
TU_OPTION(cv::OptionCastCompaction, "OptionCastCompaction", cv::OptionCastCompactionSome,
          TU_FIELD(cv::OptionCastCompactionSome, cast_compaction));
TU_OPTION(cv::OptionTransposeEngine, "OptionTransposeEngine", cv::OptionTransposeEngineSome,
          TU_FIELD(cv::OptionTransposeEngineSome, transpose_engine));
TU_OPTION(cv::OptionVectorEngine, "OptionVectorEngine", cv::OptionVectorEngineSome,
          TU_FIELD(cv::OptionVectorEngineSome, vector_engine));
TU_OPTION(cv::OptionLocalVectorReduceTree, "OptionLocalVectorReduceTree",
          cv::OptionLocalVectorReduceTreeSome,
          TU_FIELD(cv::OptionLocalVectorReduceTreeSome, local_vector_reduce_tree));
TU_OPTION(cv::OptionLoadTensorRegisterFile, "OptionLoadTensorRegisterFile",
          cv::OptionLoadTensorRegisterFileSome,
          TU_FIELD(cv::OptionLoadTensorRegisterFileSome, load_tensor_register_file));
// Loading the vector register file and sequencing it share one option, so a command cannot carry
// one without the other.
TU_OPTION(cv::OptionVectorRegisterFileUnit, "OptionVectorRegisterFileUnit",
          cv::OptionVectorRegisterFileUnitSome,
          TU_FIELD(cv::OptionVectorRegisterFileUnitSome, load_vector_register_file),
          TU_FIELD(cv::OptionVectorRegisterFileUnitSome, vector_register_file_sequencer));
// mac_rows travels beside the write itself, inside the same option.
TU_OPTION(cv::OptionWriteToTensorRegisterFile, "OptionWriteToTensorRegisterFile",
          cv::OptionWriteToTensorRegisterFileSome,
          TU_FIELD(cv::OptionWriteToTensorRegisterFileSome, write_to_register_file),
          TU_FIELD(cv::OptionWriteToTensorRegisterFileSome, mac_rows));

// The payload records are described before the variant list that refers to them, and the names
// given to struct_variant repeat the record names.
TU_RECORD(cv::CommitTo::Sram, "Sram", TU_FIELD(cv::CommitTo::Sram, commit_unit));
TU_RECORD(cv::CommitTo::Trf, "Trf", TU_FIELD(cv::CommitTo::Trf, write_to_tensor_register_file));
TU_VARIANTS(cv::CommitTo, "CommitTo", struct_variant("Sram"), struct_variant("Trf"));
NPU_CODEC_DEFINE(cv::CommitTo)

TU_RECORD(cv::CommandTuExec, "CommandTuExec", TU_FIELD(cv::CommandTuExec, fetch_unit),
          TU_FIELD(cv::CommandTuExec, operation_unit),
          TU_FIELD(cv::CommandTuExec, global_adder_tree), TU_FIELD(cv::CommandTuExec, pass_op),
          TU_FIELD(cv::CommandTuExec, cast_compaction),
          TU_FIELD(cv::CommandTuExec, transpose_engine), TU_FIELD(cv::CommandTuExec, commit_to),
          TU_FIELD(cv::CommandTuExec, output_shape), TU_FIELD(cv::CommandTuExec, context),
          TU_FIELD(cv::CommandTuExec, context_id));

// Describes the variant's payload for LayoutCodec, which the hand-written codec below uses for its
// debug form alone.
TU_RECORD(cv::Command::TuExec, "TuExec", TU_FIELD(cv::Command::TuExec, inner));

// Read field by field into the finished record: filling a default-built
// record in place makes g++ 12 report its element types as maybe
// uninitialised.
namespace npu_ir::codec {

// Reads the fields in the order of the TU_RECORD list above, because write() goes through
// LayoutCodec and that list. Adding a field to the list changes write, debug and equal, but this
// function must be edited by hand or the two sides drift apart.
DecodeResult<cv::CommandTuExec> Codec<cv::CommandTuExec>::read(Reader& r) {
  // enter() can fail, so the Nested guard is built after it has succeeded. The guard is a local,
  // so its destructor also runs when one of the reads below returns early.
  TRY(r.enter());
  Nested nested(r);
  // Each read is its own statement, which fixes the order in which bytes are consumed; the first
  // failure returns and the later fields are left unread.
  auto fetch_unit = TRY(codec::read<cv::FetchUnit>(r));
  auto operation_unit = TRY(codec::read<cv::OptionOperationUnit>(r));
  auto global_adder_tree = TRY(codec::read<cv::OptionGlobalAdderTree>(r));
  auto pass_op = TRY(codec::read<cv::OptionVePass>(r));
  auto cast_compaction = TRY(codec::read<cv::OptionCastCompaction>(r));
  auto transpose_engine = TRY(codec::read<cv::OptionTransposeEngine>(r));
  auto commit_to = TRY(codec::read<cv::CommitTo>(r));
  auto output_shape = TRY(codec::read<npu_ir_common::BufferShape>(r));
  auto context = TRY(codec::read<tu::ExecutionContext>(r));
  auto context_id = TRY(codec::read<tu::ContextId>(r));
  // The values are matched to members by position, so this order has to follow the struct's
  // declaration as well as the reads above.
  return cv::CommandTuExec{std::move(fetch_unit),        std::move(operation_unit),
                           std::move(global_adder_tree), std::move(pass_op),
                           std::move(cast_compaction),   std::move(transpose_engine),
                           std::move(commit_to),         std::move(output_shape),
                           std::move(context),           std::move(context_id)};
}
// Writing, printing and comparing need no default-built record, so these three hand over to the
// table-driven codec.
void Codec<cv::CommandTuExec>::write(Writer& w, const cv::CommandTuExec& v) {
  LayoutCodec<cv::CommandTuExec>::write(w, v);
}
void Codec<cv::CommandTuExec>::debug(npu_utils::Formatter& f, const cv::CommandTuExec& v) {
  LayoutCodec<cv::CommandTuExec>::debug(f, v);
}
bool Codec<cv::CommandTuExec>::equal(const cv::CommandTuExec& a, const cv::CommandTuExec& b) {
  return LayoutCodec<cv::CommandTuExec>::equal(a, b);
}

// The TuExec variant's payload, read the same way.
template <>
struct Codec<cv::Command::TuExec> {
  // Set by hand and not derived from the fields of CommandTuExec.
  static constexpr std::size_t min_size = 1;
  // The payload is the inner record and nothing else: no bytes of its own are read here or written
  // below. The nesting step is taken once, inside the inner read.
  static DecodeResult<cv::Command::TuExec> read(Reader& r) {
    auto inner = TRY(codec::read<cv::CommandTuExec>(r));
    return cv::Command::TuExec{std::move(inner)};
  }
  static void write(Writer& w, const cv::Command::TuExec& v) { codec::write(w, v.inner); }
  // Goes through LayoutCodec and not straight to inner, so the variant's own name and its inner
  // field show in the output.
  static void debug(npu_utils::Formatter& f, const cv::Command::TuExec& v) {
    LayoutCodec<cv::Command::TuExec>::debug(f, v);
  }
  // Compares the inner records directly, as inner is the one field the variant's record lists.
  static bool equal(const cv::Command::TuExec& a, const cv::Command::TuExec& b) {
    return codec::equal(a.inner, b.inner);
  }
};

}  // namespace npu_ir::codec

TU_RECORD(cv::CommandStoTrf, "CommandStoTrf",
          TU_FIELD(cv::CommandStoTrf, load_tensor_register_file));
// This command and the three after it take their whole codec from the macro; CommandTuExec has no
// such line because its four functions are written out above.
NPU_CODEC_DEFINE(cv::CommandStoTrf)

TU_RECORD(cv::CommandStoVrf, "CommandStoVrf", TU_FIELD(cv::CommandStoVrf, fetch_network),
          TU_FIELD(cv::CommandStoVrf, write_to_rf));
NPU_CODEC_DEFINE(cv::CommandStoVrf)

TU_RECORD(cv::CommandStoTab, "CommandStoTab", TU_FIELD(cv::CommandStoTab, fetch_sequencer),
          TU_FIELD(cv::CommandStoTab, fetch_network), TU_FIELD(cv::CommandStoTab, commit_unit),
          TU_FIELD(cv::CommandStoTab, table_dup_count));
NPU_CODEC_DEFINE(cv::CommandStoTab)

TU_RECORD(cv::CommandVoid, "CommandVoid", TU_FIELD(cv::CommandVoid, num_cycle),
          TU_FIELD(cv::CommandVoid, output_shape), TU_FIELD(cv::CommandVoid, output_buffer_type),
          TU_FIELD(cv::CommandVoid, output_element_type),
          TU_FIELD(cv::CommandVoid, execution_context));
NPU_CODEC_DEFINE(cv::CommandVoid)

TU_RECORD(cv::Command::StoTrf, "StoTrf", TU_FIELD(cv::Command::StoTrf, inner));
TU_RECORD(cv::Command::StoVrf, "StoVrf", TU_FIELD(cv::Command::StoVrf, inner));
TU_RECORD(cv::Command::StoTab, "StoTab", TU_FIELD(cv::Command::StoTab, inner));
TU_RECORD(cv::Command::Void, "Void", TU_FIELD(cv::Command::Void, inner));
// Keep this order the same as in Command::name(), whose table is indexed by the alternative's
// position.
TU_VARIANTS(cv::Command, "Command", struct_variant("TuExec"), struct_variant("StoTrf"),
            struct_variant("StoVrf"), struct_variant("StoTab"), struct_variant("Void"));
// Has to follow the Codec specialisation for Command::TuExec, since a template specialisation must
// be declared before the first use that would instantiate it.
NPU_CODEC_DEFINE(cv::Command)
