// Debug forms of the contraction-side records that show layouts computed
// from the record beside the stored fields.
#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/tu_ops/corvanta/operation_stages.h"
#include "npu-ir/src/tu_ops/corvanta/vector_stages.h"
#include "npu-ir/src/tu_ops/printed_result.h"

namespace npu_ir::codec {

namespace cv = npu_ir::tu_ops::corvanta;

// `FeedBuffer { input_shape, element_type, operations, sliding, tilings,
// num_channels, input_transpose, output_shape, initial_shift_dim }`.
void Codec<cv::FeedBuffer>::debug(npu_utils::Formatter& f, const cv::FeedBuffer& v) {
  // The layout is no stored field but is worked out from the record at each print, before the
  // struct is opened. The local stays alive until after finish().
  const auto output = v.output_shape();
  npu_utils::DebugStruct s(f, "FeedBuffer");
  s.field("input_shape", Debugged{v.input_shape});
  s.field("element_type", Debugged{v.element_type});
  s.field("operations", Debugged{v.operations});
  s.field("sliding", Debugged{v.sliding});
  s.field("tilings", Debugged{v.tilings});
  s.field("num_channels", v.num_channels);
  s.field("input_transpose", v.input_transpose);
  // PrintedResult takes the computed layout as a whole, so a print needs no early return of its
  // own when the record's layout is in doubt.
  s.field("output_shape", PrintedResult<npu_ir_common::BufferShape>{output});
  s.field("initial_shift_dim", Debugged{v.initial_shift_dim});
  s.finish();
}

// `TensorRegisterFileSequencer { sequencer, output_shape: Ok(..), mac_rows }`.
void Codec<cv::TensorRegisterFileSequencer>::debug(npu_utils::Formatter& f,
                                                   const cv::TensorRegisterFileSequencer& v) {
  // output_shape() checks the element type, mac_rows and the tail here, so debugging a record runs
  // the same checks as executing it.
  const auto output = v.output_shape();
  npu_utils::DebugStruct s(f, "TensorRegisterFileSequencer");
  s.field("sequencer", Debugged{v.sequencer});
  // The extra true goes with the Ok(..) wrapper in the form above; the other two records that
  // print a computed layout leave the flag out.
  s.field("output_shape", PrintedResult<npu_ir_common::BufferShape>{output, true});
  s.field("mac_rows", v.mac_rows);
  s.finish();
}

// `DotProductEngine { input_shape, input_element_type, filter_shape,
// filter_element_type, head_contraction_mode, tail_contraction_mode,
// mac_rows, acc_major_mode, output_shape }`.
void Codec<cv::DotProductEngine>::debug(npu_utils::Formatter& f, const cv::DotProductEngine& v) {
  const auto output = v.output_shape();
  npu_utils::DebugStruct s(f, "DotProductEngine");
  s.field("input_shape", Debugged{v.input_shape});
  s.field("input_element_type", Debugged{v.input_element_type});
  // filter_shape() is a call, not a field, and goes through Debugged like the stored values, while
  // output_shape goes through PrintedResult.
  s.field("filter_shape", Debugged{v.filter_shape()});
  s.field("filter_element_type", Debugged{v.filter_element_type});
  s.field("head_contraction_mode", Debugged{v.head_contraction_mode});
  s.field("tail_contraction_mode", Debugged{v.tail_contraction_mode});
  s.field("mac_rows", v.mac_rows);
  s.field("acc_major_mode", Debugged{v.acc_major_mode});
  s.field("output_shape", PrintedResult<npu_ir_common::BufferShape>{output});
  s.finish();
}

// `CommitUnit { input_shape, input_element_type, output_element_type, ..,
// execution_context }`.
void Codec<cv::CommitUnit>::debug(npu_utils::Formatter& f, const cv::CommitUnit& v) {
  // No layout is computed for this record. The one value that comes from a call is
  // output_element_type(), which stands between the stored fields so that input and output types
  // print side by side.
  npu_utils::DebugStruct s(f, "CommitUnit");
  s.field("input_shape", Debugged{v.input_shape});
  s.field("input_element_type", Debugged{v.input_element_type});
  s.field("output_element_type", Debugged{v.output_element_type()});
  s.field("conversion", Debugged{v.conversion});
  s.field("valid_count", v.valid_count);
  s.field("num_in_slice_axes", v.num_in_slice_axes);
  s.field("axis_order", Debugged{v.axis_order});
  s.field("padding_info_map", Debugged{v.padding_info_map});
  s.field("axis_info_map", Debugged{v.axis_info_map});
  s.field("output_tail_shape_alignment", v.output_tail_shape_alignment);
  s.field("execution_context", Debugged{v.execution_context});
  s.finish();
}

}  // namespace npu_ir::codec
