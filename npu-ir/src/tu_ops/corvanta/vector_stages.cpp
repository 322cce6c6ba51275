// Codecs of the second-generation vector-engine, reduce-tree, cast, transpose
// and commit records.
#include "npu-ir/src/tu_ops/corvanta/vector_stages.h"

#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/tu_ops/record_layout.h"

using namespace std::string_view_literals;
namespace cv = npu_ir::tu_ops::corvanta;

// Each descriptor here is a compile-time specialisation of Layout that gives a type's printed name
// and its fields or variant names, and the codec definition after it turns that into the type's
// codec. Enumerations and options come before the records that hold them. Names are matched to
// enumerators by position alone, so each list has to keep the order of its enum in the header:
// ContractionByDiv has value 4 and is the fifth name.
TU_VARIANTS(cv::VeOperation, "VeOperation", "Identity"sv, "ContractionByAdd"sv,
            "ContractionBySub"sv, "ContractionByMul"sv, "ContractionByDiv"sv, "TuRequantize"sv,
            "BiasAdd"sv, "TuAdd"sv, "CacheTest"sv);
NPU_CODEC_DEFINE(cv::VeOperation)

TU_OPTION(cv::OptionRegisterFile, "OptionRegisterFile", cv::OptionRegisterFileSome,
          TU_FIELD(cv::OptionRegisterFileSome, register_shape),
          TU_FIELD(cv::OptionRegisterFileSome, register_element_type));
// TU_OPTION describes the payload as a record printed "Some", lists the variants None and Some,
// and ends with the codec definition itself, so no separate one follows. None and Some sit at
// indices 0 and 1, as in OptionEnum, which keeps an absent clip distinct from one whose bounds are
// both 0.
TU_OPTION(cv::OptionClip, "OptionClip", cv::OptionClipSome, TU_FIELD(cv::OptionClipSome, clip_min),
          TU_FIELD(cv::OptionClipSome, clip_max));
TU_OPTION(cv::OptionVeAluModule, "OptionVeAluModule", cv::OptionVeAluModuleSome,
          TU_FIELD(cv::OptionVeAluModuleSome, corvanta_alu));

// The field list is kept by hand: a member added to the struct stays out of the descriptor until
// it is named here. TU_FIELD also takes the field name from the member's spelling, so renaming a
// member renames the field.
TU_RECORD(cv::VectorEngine, "VectorEngine", TU_FIELD(cv::VectorEngine, input_shape),
          TU_FIELD(cv::VectorEngine, element_type), TU_FIELD(cv::VectorEngine, register_file),
          TU_FIELD(cv::VectorEngine, operation), TU_FIELD(cv::VectorEngine, clip),
          TU_FIELD(cv::VectorEngine, quantization_parameters),
          TU_FIELD(cv::VectorEngine, corvanta_alu), TU_FIELD(cv::VectorEngine, group_size),
          TU_FIELD(cv::VectorEngine, context), TU_FIELD(cv::VectorEngine, context_id));
NPU_CODEC_DEFINE(cv::VectorEngine)

TU_VARIANTS(cv::LvContractionMode, "LvContractionMode", "LvAdd"sv, "LvAddSat"sv, "LvMax"sv,
            "LvMin"sv);
NPU_CODEC_DEFINE(cv::LvContractionMode)

TU_RECORD(cv::LocalVectorReduceTree, "LocalVectorReduceTree",
          TU_FIELD(cv::LocalVectorReduceTree, input_shape),
          TU_FIELD(cv::LocalVectorReduceTree, original_shape),
          TU_FIELD(cv::LocalVectorReduceTree, element_type),
          TU_FIELD(cv::LocalVectorReduceTree, contraction_mode),
          TU_FIELD(cv::LocalVectorReduceTree, context),
          TU_FIELD(cv::LocalVectorReduceTree, context_id));
NPU_CODEC_DEFINE(cv::LocalVectorReduceTree)

TU_RECORD(cv::CastCompaction, "CastCompaction", TU_FIELD(cv::CastCompaction, input_shape),
          TU_FIELD(cv::CastCompaction, output_element_type),
          TU_FIELD(cv::CastCompaction, compaction_count), TU_FIELD(cv::CastCompaction, context),
          TU_FIELD(cv::CastCompaction, context_id));
// The input type and the compaction ratio are methods that compute their results, so the
// descriptor holds only the output type and the count.
NPU_CODEC_DEFINE(cv::CastCompaction)

TU_VARIANTS(cv::TransposeOption, "TransposeOption", "TransposeNone"sv, "SwapLastAxes"sv,
            "SwapFragmentedLastAxes"sv);
NPU_CODEC_DEFINE(cv::TransposeOption)

TU_RECORD(cv::TransposeEngine, "TransposeEngine", TU_FIELD(cv::TransposeEngine, option),
          TU_FIELD(cv::TransposeEngine, input_shape), TU_FIELD(cv::TransposeEngine, output_shape),
          TU_FIELD(cv::TransposeEngine, element_type), TU_FIELD(cv::TransposeEngine, context),
          TU_FIELD(cv::TransposeEngine, context_id));
// output_shape is a stored member of this record, not a method as in the other stages, and so is
// listed as a field.
NPU_CODEC_DEFINE(cv::TransposeEngine)

TU_VARIANTS(cv::CommitConversion, "CommitConversion", "NoCommitConversion"sv, "CommitF32ToBf16"sv,
            "CommitF32ToBf16Relu"sv);
NPU_CODEC_DEFINE(cv::CommitConversion)

TU_RECORD(cv::CommitUnit, "CommitUnit", TU_FIELD(cv::CommitUnit, input_shape),
          TU_FIELD(cv::CommitUnit, input_element_type), TU_FIELD(cv::CommitUnit, conversion),
          TU_FIELD(cv::CommitUnit, valid_count), TU_FIELD(cv::CommitUnit, num_in_slice_axes),
          TU_FIELD(cv::CommitUnit, axis_order), TU_FIELD(cv::CommitUnit, padding_info_map),
          TU_FIELD(cv::CommitUnit, axis_info_map),
          TU_FIELD(cv::CommitUnit, output_tail_shape_alignment),
          TU_FIELD(cv::CommitUnit, execution_context));
// The debug form, with the output element type, is in contraction/stage_prints.cpp.
TU_CODEC_DEFINE_EXCEPT_DEBUG(cv::CommitUnit)

// Copies and moves of the variant records, compiled once here (value_copies.h).
namespace npu_ir::tu_ops::corvanta {
// Pairs with NPU_COPIES_OUT_OF_LINE in the struct, which the other two options do not use.
NPU_COPIES_DEFINE(OptionRegisterFile)
}  // namespace npu_ir::tu_ops::corvanta
