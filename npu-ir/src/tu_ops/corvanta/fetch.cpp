// Codecs of the second-generation fetch records.
#include "npu-ir/src/tu_ops/corvanta/fetch.h"

#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/tu_ops/record_layout.h"

namespace cv = npu_ir::tu_ops::corvanta;
namespace bk = cv::broadcast_kind;
using npu_ir::codec::struct_variant;
using npu_ir::codec::unit_variant;

// Lists the fields and names by which the fetch records are encoded, and defines the codecs
// declared in fetch.h. A payload record is described first, then the variant that can hold it,
// then the codec of that variant. The variants come before FetchSequencer, which has four of them
// as fields, and FetchUnit joins the two stages last. The out-of-line copies and moves kept here
// are separate from the encoding.
TU_RECORD(bk::InnerBroadcast, "InnerBroadcast", TU_FIELD(bk::InnerBroadcast, num_inner_axes));
TU_RECORD(bk::OuterBroadcast, "OuterBroadcast", TU_FIELD(bk::OuterBroadcast, num_outer_axes));
TU_RECORD(bk::Transpose, "Transpose", TU_FIELD(bk::Transpose, num_dim0_axes),
          TU_FIELD(bk::Transpose, num_dim1_axes));
// Has the same three fields in the same order as InterTranspose; only the alternative held tells
// the two apart, not the fields.
TU_RECORD(bk::Dim0Broadcast, "Dim0Broadcast", TU_FIELD(bk::Dim0Broadcast, num_dim0_axes),
          TU_FIELD(bk::Dim0Broadcast, num_dim1_axes),
          TU_FIELD(bk::Dim0Broadcast, num_dim0_chunk_axes));
TU_RECORD(bk::Dim1Broadcast, "Dim1Broadcast", TU_FIELD(bk::Dim1Broadcast, num_dim0_axes),
          TU_FIELD(bk::Dim1Broadcast, num_dim1_axes));
TU_RECORD(bk::InterTranspose, "InterTranspose", TU_FIELD(bk::InterTranspose, num_dim0_axes),
          TU_FIELD(bk::InterTranspose, num_dim1_axes),
          TU_FIELD(bk::InterTranspose, num_dim0_chunk_axes));
// Its single count has the same name as that of InnerBroadcast, but the two are distinct types and
// distinct alternatives.
TU_RECORD(bk::TransposedDim1Broadcast, "TransposedDim1Broadcast",
          TU_FIELD(bk::TransposedDim1Broadcast, num_inner_axes));
TU_RECORD(bk::CustomDim1Broadcast, "CustomDim1Broadcast",
          TU_FIELD(bk::CustomDim1Broadcast, num_dim0_axes),
          TU_FIELD(bk::CustomDim1Broadcast, num_dim1_axes));
// The names follow the order of the std::variant alternatives in fetch.h, with std::monostate as
// "Direct". InterTranspose, for example, is number 6 in both lists. An alternative added in the
// middle shifts the later numbers, so both lists have to change together.
TU_VARIANTS(cv::FetchBroadcastKind, "BroadcastKind", unit_variant("Direct"),
            struct_variant("InnerBroadcast"), struct_variant("OuterBroadcast"),
            struct_variant("Transpose"), struct_variant("Dim0Broadcast"),
            struct_variant("Dim1Broadcast"), struct_variant("InterTranspose"),
            struct_variant("TransposedDim1Broadcast"), struct_variant("CustomDim1Broadcast"));
NPU_CODEC_DEFINE(cv::FetchBroadcastKind)

TU_RECORD(cv::FetchMode::IndirectLoop, "IndirectLoop",
          TU_FIELD(cv::FetchMode::IndirectLoop, indirect_axis),
          TU_FIELD(cv::FetchMode::IndirectLoop, indirect_indices));
// The table is held as bytes, which do not say what elements they form, so `value_type` is encoded
// beside it.
TU_RECORD(cv::FetchMode::TableLookUp, "TableLookUp", TU_FIELD(cv::FetchMode::TableLookUp, table),
          TU_FIELD(cv::FetchMode::TableLookUp, value_type),
          TU_FIELD(cv::FetchMode::TableLookUp, table_dup_count));
// TensorLoop has no settings and so no record: it is std::monostate in the C++ type and a unit
// variant here.
TU_VARIANTS(cv::FetchMode, "FetchMode", unit_variant("TensorLoop"), struct_variant("IndirectLoop"),
            struct_variant("TableLookUp"));
NPU_CODEC_DEFINE(cv::FetchMode)

TU_RECORD(cv::RightPadding::FixedValidCount, "FixedValidCount",
          TU_FIELD(cv::RightPadding::FixedValidCount, valid_counts));
// Carries the axis tag as well as the counts; FixedValidCount has the counts alone.
TU_RECORD(cv::RightPadding::ValidCountPerAxis, "ValidCountPerAxis",
          TU_FIELD(cv::RightPadding::ValidCountPerAxis, valid_counts),
          TU_FIELD(cv::RightPadding::ValidCountPerAxis, valid_count_axis));
TU_VARIANTS(cv::RightPadding, "RightPadding", unit_variant("None"),
            struct_variant("FixedValidCount"), struct_variant("ValidCountPerAxis"));
NPU_CODEC_DEFINE(cv::RightPadding)

TU_RECORD(cv::FetchPadding::LastAxisPad, "LastAxisPad",
          TU_FIELD(cv::FetchPadding::LastAxisPad, pad_value),
          TU_FIELD(cv::FetchPadding::LastAxisPad, last_axis),
          TU_FIELD(cv::FetchPadding::LastAxisPad, left_padding),
          TU_FIELD(cv::FetchPadding::LastAxisPad, right_padding));
// LastAxisPad contains a RightPadding, so a change to that variant's encoding also changes this
// one and FetchSequencer's.
TU_VARIANTS(cv::FetchPadding, "FetchPadding", unit_variant("None"), struct_variant("LastAxisPad"));
NPU_CODEC_DEFINE(cv::FetchPadding)

TU_RECORD(cv::FetchConversion::DequantizePerTensor, "DequantizePerTensor",
          TU_FIELD(cv::FetchConversion::DequantizePerTensor, element_type));
// The axis is the only difference in fields from DequantizePerTensor.
TU_RECORD(cv::FetchConversion::DequantizePerAxis, "DequantizePerAxis",
          TU_FIELD(cv::FetchConversion::DequantizePerAxis, element_type),
          TU_FIELD(cv::FetchConversion::DequantizePerAxis, axis));
TU_VARIANTS(cv::FetchConversion, "FetchConversion", unit_variant("None"),
            struct_variant("DequantizePerTensor"), struct_variant("DequantizePerAxis"));
NPU_CODEC_DEFINE(cv::FetchConversion)

TU_RECORD(cv::FetchSequencer, "FetchSequencer", TU_FIELD(cv::FetchSequencer, sequencer),
          TU_FIELD(cv::FetchSequencer, buffer), TU_FIELD(cv::FetchSequencer, fetch_mode),
          TU_FIELD(cv::FetchSequencer, padding), TU_FIELD(cv::FetchSequencer, conversion),
          TU_FIELD(cv::FetchSequencer, interleaving),
          TU_FIELD(cv::FetchSequencer, interleave_axis));
// The debug form, with the computed output layout and type, is in fetch_sequencer.cpp.
TU_CODEC_DEFINE_EXCEPT_DEBUG(cv::FetchSequencer)

cv::FetchSequencer::FetchSequencer() = default;
// Copies member by member, including `unverified`, which the codec's field list leaves out. A copy
// of an unverified record stays unverified, while one that is encoded and read back has the flag
// false.
cv::FetchSequencer::FetchSequencer(const FetchSequencer&) = default;
// Being noexcept lets std::vector move records when it grows instead of copying them.
cv::FetchSequencer::FetchSequencer(FetchSequencer&&) noexcept = default;
cv::FetchSequencer& cv::FetchSequencer::operator=(const FetchSequencer&) = default;
cv::FetchSequencer& cv::FetchSequencer::operator=(FetchSequencer&&) noexcept = default;
// A declared destructor stops the compiler from adding moves by itself, so the two moves have to
// be written out; without them, moving a record would copy it.
cv::FetchSequencer::~FetchSequencer() = default;

// All six data members are listed; a member added to the struct has to be added here too, or it is
// lost when the record is encoded.
TU_RECORD(cv::FetchNetwork, "FetchNetwork", TU_FIELD(cv::FetchNetwork, input_shape),
          TU_FIELD(cv::FetchNetwork, element_type), TU_FIELD(cv::FetchNetwork, words_per_packet),
          TU_FIELD(cv::FetchNetwork, broadcast_kind), TU_FIELD(cv::FetchNetwork, flit_size),
          TU_FIELD(cv::FetchNetwork, feed_to_dpe));
// The debug form, with the computed read layout, is in fetch_network.cpp.
TU_CODEC_DEFINE_EXCEPT_DEBUG(cv::FetchNetwork)

TU_RECORD(cv::FetchUnit, "FetchUnit", TU_FIELD(cv::FetchUnit, fetch_sequencer),
          TU_FIELD(cv::FetchUnit, fetch_network));
// Defines the whole codec, debug form included, unlike the two stage records, whose debug forms
// are written separately.
NPU_CODEC_DEFINE(cv::FetchUnit)

// Copies and moves of the variant records, compiled once here (value_copies.h).
namespace npu_ir::tu_ops::corvanta {
// One line for each type in fetch.h that uses NPU_COPIES_OUT_OF_LINE. FetchBroadcastKind is not
// among them: its alternatives hold only integers, and it keeps its implicit copies.
NPU_COPIES_DEFINE(FetchMode)
NPU_COPIES_DEFINE(RightPadding)
NPU_COPIES_DEFINE(FetchPadding)
NPU_COPIES_DEFINE(FetchConversion)
}  // namespace npu_ir::tu_ops::corvanta
