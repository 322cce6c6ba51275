// Codecs of the second-generation operation-unit and adder-tree records.
#include "npu-ir/src/tu_ops/corvanta/operation_stages.h"

#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/tu_ops/record_layout.h"

using namespace std::string_view_literals;
namespace cv = npu_ir::tu_ops::corvanta;
using npu_ir::codec::struct_variant;
using npu_ir::codec::unit_variant;

// Describes the operation-unit and adder-tree records as tables of names and fields, from which
// the codec macros build their encoded forms. A payload's table stands before the variant that
// names it, and the variant's before its codec definition. Three stages leave their debug form to
// another file. The copies of three variant types are compiled at the end.
TU_OPTION(cv::OptionInitialShiftDim, "OptionInitialShiftDim", cv::OptionInitialShiftDimSome,
          TU_FIELD(cv::OptionInitialShiftDimSome, initial_shift_dim));

TU_RECORD(cv::FeedBuffer, "FeedBuffer", TU_FIELD(cv::FeedBuffer, input_shape),
          TU_FIELD(cv::FeedBuffer, element_type), TU_FIELD(cv::FeedBuffer, operations),
          TU_FIELD(cv::FeedBuffer, sliding), TU_FIELD(cv::FeedBuffer, tilings),
          TU_FIELD(cv::FeedBuffer, num_channels), TU_FIELD(cv::FeedBuffer, input_transpose),
          TU_FIELD(cv::FeedBuffer, initial_shift_dim));
// The debug form, with the computed output layout, is in contraction/stage_prints.cpp.
TU_CODEC_DEFINE_EXCEPT_DEBUG(cv::FeedBuffer)

TU_VARIANTS(cv::SequencerMode, "SequencerMode", "Mode0"sv, "Mode1"sv, "Mode2"sv);
// The table gives names without enumerators, so position does the matching: Mode0, Mode1 and Mode2
// stand for 0, 1 and 2. A new mode must take the same place in the enum and here.
NPU_CODEC_DEFINE(cv::SequencerMode)

TU_RECORD(cv::TensorRegisterFileSequencer, "TensorRegisterFileSequencer",
          TU_FIELD(cv::TensorRegisterFileSequencer, sequencer),
          TU_FIELD(cv::TensorRegisterFileSequencer, mac_rows),
          TU_FIELD(cv::TensorRegisterFileSequencer, mode),
          TU_FIELD(cv::TensorRegisterFileSequencer, widen_int4));
// The debug form, with the computed output layout, is in contraction/stage_prints.cpp.
TU_CODEC_DEFINE_EXCEPT_DEBUG(cv::TensorRegisterFileSequencer)

TU_RECORD(cv::HeadContractionMode::ContractionByAdd, "ContractionByAdd",
          TU_FIELD(cv::HeadContractionMode::ContractionByAdd, axes));
// Alternatives 0 and 2 are both std::monostate, so only the index tells None from
// ContractionByMax. Access by type would not compile for them, which is why none() and by_max()
// construct by index.
TU_VARIANTS(cv::HeadContractionMode, "HeadContractionMode", unit_variant("None"),
            struct_variant("ContractionByAdd"), unit_variant("ContractionByMax"));
NPU_CODEC_DEFINE(cv::HeadContractionMode)

TU_RECORD(cv::TailContractionMode::ContractionByAdd, "ContractionByAdd",
          TU_FIELD(cv::TailContractionMode::ContractionByAdd, num_axes));
// The tail's max form carries an axis count, unlike the head's, which has no payload and takes the
// last in-slice axis.
TU_RECORD(cv::TailContractionMode::ContractionByMax, "ContractionByMax",
          TU_FIELD(cv::TailContractionMode::ContractionByMax, num_axes));
// Both payloads hold just num_axes, but the variant compares its index first: an add over 2 axes
// and a max over 2 axes are unequal.
TU_VARIANTS(cv::TailContractionMode, "TailContractionMode", unit_variant("None"),
            struct_variant("ContractionByAdd"), struct_variant("ContractionByMax"));
NPU_CODEC_DEFINE(cv::TailContractionMode)

TU_VARIANTS(cv::AccMajorMode, "AccMajorMode", "RowMajor"sv, "ColMajor"sv);
// RowMajor is value 0 and also the default of DotProductEngine::acc_major_mode.
NPU_CODEC_DEFINE(cv::AccMajorMode)

TU_RECORD(cv::DotProductEngine, "DotProductEngine", TU_FIELD(cv::DotProductEngine, input_shape),
          TU_FIELD(cv::DotProductEngine, input_element_type),
          TU_FIELD(cv::DotProductEngine, filter_element_type),
          TU_FIELD(cv::DotProductEngine, head_contraction_mode),
          TU_FIELD(cv::DotProductEngine, tail_contraction_mode),
          TU_FIELD(cv::DotProductEngine, mac_rows), TU_FIELD(cv::DotProductEngine, acc_major_mode));
// The debug form, with the computed filter and output layouts, is in contraction/stage_prints.cpp.
TU_CODEC_DEFINE_EXCEPT_DEBUG(cv::DotProductEngine)

TU_VARIANTS(cv::GatContractionMode, "GatContractionMode", "GatAdd"sv, "GatMax"sv, "GatMin"sv,
            "GatMul"sv, "GatAddSat"sv);
// Names follow the enum's order, from GatAdd at 0 to GatAddSat at 4. Swapping two here would give
// both modes the wrong name.
NPU_CODEC_DEFINE(cv::GatContractionMode)

TU_RECORD(cv::PromotionInfo::PartialBroadcast, "PartialBroadcast",
          TU_FIELD(cv::PromotionInfo::PartialBroadcast, destinations));
// A default-constructed PromotionInfo holds alternative 0, so a GlobalAdderTree that sets nothing
// carries None.
TU_VARIANTS(cv::PromotionInfo, "PromotionInfo", unit_variant("None"),
            struct_variant("PartialBroadcast"));
NPU_CODEC_DEFINE(cv::PromotionInfo)

TU_RECORD(cv::ValidCount::OriginalShape, "OriginalShape",
          TU_FIELD(cv::ValidCount::OriginalShape, shape));
// The payload name matches the record name declared just above; a rename has to change both.
TU_VARIANTS(cv::ValidCount, "ValidCount", unit_variant("None"), struct_variant("OriginalShape"));
NPU_CODEC_DEFINE(cv::ValidCount)

TU_RECORD(cv::GlobalAdderTree, "GlobalAdderTree", TU_FIELD(cv::GlobalAdderTree, input_shape),
          TU_FIELD(cv::GlobalAdderTree, element_type),
          TU_FIELD(cv::GlobalAdderTree, contraction_mode),
          TU_FIELD(cv::GlobalAdderTree, num_contraction_axes),
          TU_FIELD(cv::GlobalAdderTree, promoted_axes),
          TU_FIELD(cv::GlobalAdderTree, promotion_info), TU_FIELD(cv::GlobalAdderTree, valid_count),
          TU_FIELD(cv::GlobalAdderTree, context), TU_FIELD(cv::GlobalAdderTree, context_id));
// Unlike the feed buffer, sequencer and dot-product engine, this record gets its debug form here
// along with the rest of its codec.
NPU_CODEC_DEFINE(cv::GlobalAdderTree)

// Copies and moves of the variant records, compiled once here (value_copies.h).
namespace npu_ir::tu_ops::corvanta {
// These three types declare their copies out of line in the header, so removing an entry leaves
// undefined symbols at link time. TailContractionMode holds only integers and keeps its implicit
// copies.
NPU_COPIES_DEFINE(HeadContractionMode)
NPU_COPIES_DEFINE(PromotionInfo)
NPU_COPIES_DEFINE(ValidCount)
}  // namespace npu_ir::tu_ops::corvanta
