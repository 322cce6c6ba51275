// Codecs of the second-generation register-file records and ALU modules.
#include "npu-ir/src/tu_ops/corvanta/register_files.h"

#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/tu_ops/record_layout.h"

using namespace std::string_view_literals;
namespace cv = npu_ir::tu_ops::corvanta;

// Builds the encoded forms of the register-file records and the ALU module names from tables of
// fields and names. The records nest: the tensor and vector loads wrap the common load, and the
// sequencer holds optional indexers. ALU names carry no enumerators, so their order must follow
// the enum's.
TU_VARIANTS(cv::CorvantaAlu, "CorvantaAlu", "Tamrel"sv, "LogicAnd"sv, "LogicOr"sv, "LogicXor"sv,
            "LogicLshift"sv, "LogicRshift"sv, "FxpAdd"sv, "FxpLshift"sv, "FxpMul"sv, "FxpRshift"sv,
            "FpFma"sv, "FpFpu"sv, "FpExp"sv, "FpMul0"sv, "FpMul1"sv, "FpDiv"sv, "ClipAdd"sv,
            "ClipMin"sv, "ClipMax"sv);
NPU_CODEC_DEFINE(cv::CorvantaAlu)

TU_RECORD(cv::LoadRegisterFile, "LoadRegisterFile", TU_FIELD(cv::LoadRegisterFile, fetch_network),
          TU_FIELD(cv::LoadRegisterFile, write_to_rf), TU_FIELD(cv::LoadRegisterFile, buffer));
NPU_CODEC_DEFINE(cv::LoadRegisterFile)

TU_RECORD(cv::LoadTensorRegisterFile, "LoadTensorRegisterFile",
          TU_FIELD(cv::LoadTensorRegisterFile, load_register_file),
          TU_FIELD(cv::LoadTensorRegisterFile, mac_rows),
          TU_FIELD(cv::LoadTensorRegisterFile, execution_context));
// mac_rows belongs to this wrapper, not to the common load, because only the tensor load splits
// its window into row groups.
NPU_CODEC_DEFINE(cv::LoadTensorRegisterFile)

TU_RECORD(cv::LoadVectorRegisterFile, "LoadVectorRegisterFile",
          TU_FIELD(cv::LoadVectorRegisterFile, load_register_file));
NPU_CODEC_DEFINE(cv::LoadVectorRegisterFile)

TU_RECORD(cv::WriteToTensorRegisterFile, "WriteToTensorRegisterFile",
          TU_FIELD(cv::WriteToTensorRegisterFile, write_to_register_file),
          TU_FIELD(cv::WriteToTensorRegisterFile, mac_rows));
NPU_CODEC_DEFINE(cv::WriteToTensorRegisterFile)

TU_VARIANTS(cv::ReadMode, "ReadMode", "ContiguousRead"sv, "BroadcastRead"sv);
// ContiguousRead is value 0 and the indexer's default; BroadcastRead also repeats an element over
// one access width.
NPU_CODEC_DEFINE(cv::ReadMode)

TU_RECORD(cv::VectorRegisterFileIndexer, "VectorRegisterFileIndexer",
          TU_FIELD(cv::VectorRegisterFileIndexer, sequencer),
          TU_FIELD(cv::VectorRegisterFileIndexer, indexer_module),
          TU_FIELD(cv::VectorRegisterFileIndexer, read_mode),
          TU_FIELD(cv::VectorRegisterFileIndexer, tile_axis_size));
NPU_CODEC_DEFINE(cv::VectorRegisterFileIndexer)

TU_OPTION(cv::OptionVectorRegisterFileIndexer, "OptionVectorRegisterFileIndexer",
          cv::OptionVectorRegisterFileIndexerSome,
          TU_FIELD(cv::OptionVectorRegisterFileIndexerSome, indexer));

// Reads are a list of optional indexers, so an entry can be empty without moving the later ones;
// the write side is a single optional.
TU_RECORD(cv::VectorRegisterFileSequencer, "VectorRegisterFileSequencer",
          TU_FIELD(cv::VectorRegisterFileSequencer, read_indexer),
          TU_FIELD(cv::VectorRegisterFileSequencer, write_indexer));
NPU_CODEC_DEFINE(cv::VectorRegisterFileSequencer)

// Copies and moves of the variant records, compiled once here (value_copies.h).
namespace npu_ir::tu_ops::corvanta {
// The header declares these copies out of line, and copying a VectorRegisterFileSequencer uses
// them for both its fields, so dropping this line breaks linking.
NPU_COPIES_DEFINE(OptionVectorRegisterFileIndexer)
}  // namespace npu_ir::tu_ops::corvanta
