// Codecs of the first-generation fetch and register-load stage records; the
// operation and output stages' are in operation_stages.cpp.
#include "npu-ir/src/tu_ops/tamrel/stages.h"

#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/tu_ops/printed_result.h"
#include "npu-ir/src/tu_ops/record_layout.h"

namespace tr = npu_ir::tu_ops::tamrel;
namespace bk = tr::broadcast_kind;
using npu_ir::codec::struct_variant;
using npu_ir::codec::unit_variant;

TU_RECORD(bk::InnerBroadcast, "InnerBroadcast", TU_FIELD(bk::InnerBroadcast, num_inner_axes));
TU_RECORD(bk::OuterBroadcast, "OuterBroadcast", TU_FIELD(bk::OuterBroadcast, num_outer_axes));
TU_RECORD(bk::Transpose, "Transpose", TU_FIELD(bk::Transpose, num_inner_axes));
TU_VARIANTS(tr::BroadcastKind, "BroadcastKind", unit_variant("Direct"),
            struct_variant("InnerBroadcast"), struct_variant("OuterBroadcast"),
            struct_variant("Transpose"));
NPU_CODEC_DEFINE(tr::BroadcastKind)

TU_RECORD(tr::FetchNetwork, "FetchNetwork", TU_FIELD(tr::FetchNetwork, input_shape),
          TU_FIELD(tr::FetchNetwork, element_type), TU_FIELD(tr::FetchNetwork, words_per_packet),
          TU_FIELD(tr::FetchNetwork, broadcast_kind), TU_FIELD(tr::FetchNetwork, flit_size),
          TU_FIELD(tr::FetchNetwork, feed_to_dpe));
// The debug form, with the computed output layout, is in fetch_network.cpp.
TU_CODEC_DEFINE_EXCEPT_DEBUG(tr::FetchNetwork)

TU_RECORD(tr::FetchPadding::LastAxisPad, "LastAxisPad",
          TU_FIELD(tr::FetchPadding::LastAxisPad, last_axis),
          TU_FIELD(tr::FetchPadding::LastAxisPad, left_padding),
          TU_FIELD(tr::FetchPadding::LastAxisPad, right_padding));
TU_VARIANTS(tr::FetchPadding, "FetchPadding", unit_variant("None"), struct_variant("LastAxisPad"));
NPU_CODEC_DEFINE(tr::FetchPadding)

TU_RECORD(tr::FetchSequencer, "FetchSequencer", TU_FIELD(tr::FetchSequencer, sequencer),
          TU_FIELD(tr::FetchSequencer, buffer), TU_FIELD(tr::FetchSequencer, padding));
// The debug form, with computed fields, is below.
TU_CODEC_DEFINE_EXCEPT_DEBUG(tr::FetchSequencer)

TU_RECORD(tr::FetchUnit, "FetchUnit", TU_FIELD(tr::FetchUnit, fetch_sequencer),
          TU_FIELD(tr::FetchUnit, fetch_network));
NPU_CODEC_DEFINE(tr::FetchUnit)

TU_RECORD(tr::LoadRegisterFile, "LoadRegisterFile", TU_FIELD(tr::LoadRegisterFile, fetch_network),
          TU_FIELD(tr::LoadRegisterFile, write_to_rf), TU_FIELD(tr::LoadRegisterFile, buffer));
NPU_CODEC_DEFINE(tr::LoadRegisterFile)

TU_RECORD(tr::LoadTensorRegisterFile, "LoadTensorRegisterFile",
          TU_FIELD(tr::LoadTensorRegisterFile, load_register_file));
// The debug form, with computed fields, is below.
TU_CODEC_DEFINE_EXCEPT_DEBUG(tr::LoadTensorRegisterFile)

TU_RECORD(tr::LoadVectorRegisterFile, "LoadVectorRegisterFile",
          TU_FIELD(tr::LoadVectorRegisterFile, load_register_file));
NPU_CODEC_DEFINE(tr::LoadVectorRegisterFile)

namespace npu_ir::codec {

// `FetchSequencer { output_shape, output_element_type, sequencer }`: the
// sequencer's target shape and element type; `buffer` and `padding` are not
// printed.
void Codec<tr::FetchSequencer>::debug(npu_utils::Formatter& f, const tr::FetchSequencer& v) {
  const auto output = v.sequencer.target_shape();
  npu_utils::DebugStruct s(f, "FetchSequencer");
  s.field("output_shape", PrintedResult<npu_ir_common::BufferShape>{output});
  s.field("output_element_type", Debugged{v.sequencer.element_type});
  s.field("sequencer", Debugged{v.sequencer});
  s.finish();
}

// `LoadTensorRegisterFile { load_register_file, output_shape }`, the shape of
// the register-file image its write leaves.
void Codec<tr::LoadTensorRegisterFile>::debug(npu_utils::Formatter& f,
                                              const tr::LoadTensorRegisterFile& v) {
  const auto output = v.load_register_file.write_to_rf.output_shape();
  npu_utils::DebugStruct s(f, "LoadTensorRegisterFile");
  s.field("load_register_file", Debugged{v.load_register_file});
  s.field("output_shape", PrintedResult<npu_ir_common::BufferShape>{output});
  s.finish();
}

}  // namespace npu_ir::codec

// Copies and moves of the variant records, compiled once here (value_copies.h).
namespace npu_ir::tu_ops::tamrel {
NPU_COPIES_DEFINE(FetchPadding)
}  // namespace npu_ir::tu_ops::tamrel
