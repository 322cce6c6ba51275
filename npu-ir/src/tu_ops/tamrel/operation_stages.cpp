// Codecs of the first-generation operation-unit, adder-tree, transpose and
// commit stage records.
#include "npu-ir/src/tu_ops/tamrel/stages.h"

#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/tu_ops/printed_result.h"
#include "npu-ir/src/tu_ops/record_layout.h"

using namespace std::string_view_literals;
namespace tr = npu_ir::tu_ops::tamrel;
using npu_ir::codec::struct_variant;
using npu_ir::codec::unit_variant;

// Lists just the stored fields, in the order the struct declares them. The output layout is
// computed from them, so it shows up in the debug form but is no part of the record.
TU_RECORD(tr::FeedBuffer, "FeedBuffer", TU_FIELD(tr::FeedBuffer, input_shape),
          TU_FIELD(tr::FeedBuffer, element_type), TU_FIELD(tr::FeedBuffer, operations),
          TU_FIELD(tr::FeedBuffer, sliding), TU_FIELD(tr::FeedBuffer, tilings));
// The debug form, with computed fields, is below.
TU_CODEC_DEFINE_EXCEPT_DEBUG(tr::FeedBuffer)

TU_RECORD(tr::TensorRegisterFileSequencer, "TensorRegisterFileSequencer",
          TU_FIELD(tr::TensorRegisterFileSequencer, sequencer),
          TU_FIELD(tr::TensorRegisterFileSequencer, mac_rows));
// Uses the generated debug form, so the result of output_shape() is not printed here, unlike for
// the feed buffer and the dot-product engine.
NPU_CODEC_DEFINE(tr::TensorRegisterFileSequencer)

TU_RECORD(tr::HeadContractionMode::Add, "Add", TU_FIELD(tr::HeadContractionMode::Add, axes));
// Names go by variant index. Indices 0 and 2 both hold std::monostate, so the type alone cannot
// tell `None` from `Max`: HeadContractionMode::max() has index 2 and takes the third name. Keep
// this order in step with the variant's alternatives.
TU_VARIANTS(tr::HeadContractionMode, "HeadContractionMode", unit_variant("None"),
            struct_variant("Add"), unit_variant("Max"));
NPU_CODEC_DEFINE(tr::HeadContractionMode)

TU_RECORD(tr::TailContractionMode::Add, "Add", TU_FIELD(tr::TailContractionMode::Add, num_axes));
TU_RECORD(tr::TailContractionMode::Max, "Max", TU_FIELD(tr::TailContractionMode::Max, num_axes));
// Unlike the head's `Max`, this one carries num_axes, so it needs its own record above and a
// struct_variant entry.
TU_VARIANTS(tr::TailContractionMode, "TailContractionMode", unit_variant("None"),
            struct_variant("Add"), struct_variant("Max"));
NPU_CODEC_DEFINE(tr::TailContractionMode)

TU_RECORD(tr::DotProductEngine, "DotProductEngine", TU_FIELD(tr::DotProductEngine, input_shape),
          TU_FIELD(tr::DotProductEngine, input_element_type),
          TU_FIELD(tr::DotProductEngine, filter_element_type),
          TU_FIELD(tr::DotProductEngine, head_contraction_mode),
          TU_FIELD(tr::DotProductEngine, tail_contraction_mode),
          TU_FIELD(tr::DotProductEngine, mac_rows));
// The debug form, with computed fields, is below.
TU_CODEC_DEFINE_EXCEPT_DEBUG(tr::DotProductEngine)

TU_RECORD(tr::OperationUnit, "OperationUnit", TU_FIELD(tr::OperationUnit, feed_buffer),
          TU_FIELD(tr::OperationUnit, tensor_register_file_sequencer),
          TU_FIELD(tr::OperationUnit, dot_product_engine));
NPU_CODEC_DEFINE(tr::OperationUnit)

TU_VARIANTS(tr::GatContractionMode, "GatContractionMode", "Add"sv, "Max"sv);
// A plain enum has no payload, so its names are bare strings in enumerator order: Add is 0, Max is
// 1. Reordering only one of the two lists would pair names with the wrong values.
NPU_CODEC_DEFINE(tr::GatContractionMode)

TU_RECORD(tr::GlobalAdderTree, "GlobalAdderTree", TU_FIELD(tr::GlobalAdderTree, input_shape),
          TU_FIELD(tr::GlobalAdderTree, element_type),
          TU_FIELD(tr::GlobalAdderTree, contraction_mode),
          TU_FIELD(tr::GlobalAdderTree, num_contraction_axes),
          TU_FIELD(tr::GlobalAdderTree, promoted_axes));
NPU_CODEC_DEFINE(tr::GlobalAdderTree)

TU_RECORD(tr::TransposeEngine, "TransposeEngine", TU_FIELD(tr::TransposeEngine, enabled),
          TU_FIELD(tr::TransposeEngine, input_shape), TU_FIELD(tr::TransposeEngine, output_shape),
          TU_FIELD(tr::TransposeEngine, element_type));
// output_shape is a stored field here, not a computed one, so no handwritten debug form is needed.
NPU_CODEC_DEFINE(tr::TransposeEngine)

TU_RECORD(tr::AxisInfo::Merged, "Merged", TU_FIELD(tr::AxisInfo::Merged, outer),
          TU_FIELD(tr::AxisInfo::Merged, inner));
// `Leaf` is the empty alternative at index 0, hence also what a default-constructed AxisInfo
// holds.
TU_VARIANTS(tr::AxisInfo, "AxisInfo", unit_variant("Leaf"), struct_variant("Merged"));
NPU_CODEC_DEFINE(tr::AxisInfo)

TU_RECORD(tr::CommitUnit, "CommitUnit", TU_FIELD(tr::CommitUnit, input_shape),
          TU_FIELD(tr::CommitUnit, element_type),
          TU_FIELD(tr::CommitUnit, output_tail_shape_alignment),
          TU_FIELD(tr::CommitUnit, axis_order), TU_FIELD(tr::CommitUnit, padding_info_map),
          TU_FIELD(tr::CommitUnit, axis_info_map));
// axis_order, like the outer and inner of a merged axis, holds axis ids rather than sizes;
// axis_size() resolves them and reports ids that name no entry.
NPU_CODEC_DEFINE(tr::CommitUnit)

namespace npu_ir::codec {

// `FeedBuffer { input_shape, element_type, operations, sliding, tilings,
// output_shape }`, the output layout in its buffer form.
void Codec<tr::FeedBuffer>::debug(npu_utils::Formatter& f, const tr::FeedBuffer& v) {
  // Takes output_buffer_shape() because output_shape() yields a ProjectionShape, strides included,
  // while the field below prints a BufferShape.
  const npu_utils::Result<npu_ir_common::BufferShape> output = v.output_buffer_shape();
  npu_utils::DebugStruct s(f, "FeedBuffer");
  s.field("input_shape", Debugged{v.input_shape});
  s.field("element_type", Debugged{v.element_type});
  s.field("operations", Debugged{v.operations});
  s.field("sliding", Debugged{v.sliding});
  s.field("tilings", Debugged{v.tilings});
  // The whole Result is handed over without unwrapping, so a feed buffer whose layout cannot be
  // computed still prints its other fields.
  s.field("output_shape", PrintedResult<npu_ir_common::BufferShape>{output});
  s.finish();
}

// `DotProductEngine { input_shape, input_element_type, filter_shape,
// filter_element_type, head_contraction_mode, tail_contraction_mode,
// mac_rows, output_shape }`.
void Codec<tr::DotProductEngine>::debug(npu_utils::Formatter& f, const tr::DotProductEngine& v) {
  // Already a Result of a BufferShape, so no separate buffer form is needed as for the feed
  // buffer.
  const auto output = v.output_shape();
  npu_utils::DebugStruct s(f, "DotProductEngine");
  s.field("input_shape", Debugged{v.input_shape});
  s.field("input_element_type", Debugged{v.input_element_type});
  // Derived from input_shape and mac_rows and absent from the record; it cannot fail, so it is
  // printed directly rather than as a Result.
  s.field("filter_shape", Debugged{v.filter_shape()});
  s.field("filter_element_type", Debugged{v.filter_element_type});
  s.field("head_contraction_mode", Debugged{v.head_contraction_mode});
  s.field("tail_contraction_mode", Debugged{v.tail_contraction_mode});
  s.field("mac_rows", v.mac_rows);
  s.field("output_shape", PrintedResult<npu_ir_common::BufferShape>{output});
  s.finish();
}

}  // namespace npu_ir::codec

// Copies and moves of the variant records, compiled once here (value_copies.h).
namespace npu_ir::tu_ops::tamrel {
// HeadContractionMode is the only variant with its codec here that declares its copies out of
// line; its `Add` owns a vector, whereas the payloads of TailContractionMode and AxisInfo are
// plain integers.
NPU_COPIES_DEFINE(HeadContractionMode)
}  // namespace npu_ir::tu_ops::tamrel
