// Codecs of the records both tensor-unit generations share.
#include "npu-ir/src/tu_ops/shared_records.h"

#include <algorithm>

#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/tu_ops/record_layout.h"

using namespace std::string_view_literals;
namespace tu = npu_ir::tu_ops;
using npu_ir::codec::struct_variant;
using npu_ir::codec::unit_variant;

namespace npu_ir::tu_ops {

// Defines the codecs of the shared records, mostly by listing names and fields for macros, and by
// hand for the optional byte buffer. The name lists follow the order of the alternatives in the
// header's variant and enum types, so a new alternative must take the same place in both.
// OptionBuffer stands apart because its payload is a shared buffer: it is read as a byte vector,
// wrapped by of_bytes, written back from a view of the bytes, and compared by content.
OptionBuffer OptionBuffer::of_bytes(std::vector<std::uint8_t> bytes) {
  // Index 1 is chosen whatever the length, so an empty vector gives a `Some` of zero bytes.
  return OptionBuffer(std::in_place_index<1>,
                      OptionBufferSome{npu_ir_common::Buffer::from_vec(std::move(bytes))});
}

// Compares lengths and bytes, not storage, so a decoded record equals the one it was written from
// although the two hold different buffers. The defaulted comparison of OptionBuffer comes down to
// this one when both sides are `Some`.
bool operator==(const OptionBufferSome& a, const OptionBufferSome& b) {
  const auto x = a.buffer.as_slice();
  const auto y = b.buffer.as_slice();
  return std::ranges::equal(x, y);
}

}  // namespace npu_ir::tu_ops

TU_RECORD(tu::execution_context::Main, "Main", TU_FIELD(tu::execution_context::Main, dual_channel));
// struct_variant marks an alternative with named fields, unit_variant one without; `Sub` is the
// std::monostate at index 1.
TU_VARIANTS(tu::ExecutionContext, "ExecutionContext", struct_variant("Main"), unit_variant("Sub"));
NPU_CODEC_DEFINE(tu::ExecutionContext)

TU_RECORD(tu::context_id::Id, "Id", TU_FIELD(tu::context_id::Id, inner));
TU_VARIANTS(tu::ContextId, "ContextId", unit_variant("Random"), struct_variant("Id"));
NPU_CODEC_DEFINE(tu::ContextId)

TU_RECORD(tu::Sequencer, "Sequencer", TU_FIELD(tu::Sequencer, source_shape),
          TU_FIELD(tu::Sequencer, element_type), TU_FIELD(tu::Sequencer, projection),
          TU_FIELD(tu::Sequencer, target_tail_shape_alignment),
          TU_FIELD(tu::Sequencer, contiguous_tail));
// The debug form, with the computed target shape, is in sequencer.cpp.
TU_CODEC_DEFINE_EXCEPT_DEBUG(tu::Sequencer)

TU_RECORD(tu::Sliding, "Sliding", TU_FIELD(tu::Sliding, window_size),
          TU_FIELD(tu::Sliding, frame_sizes), TU_FIELD(tu::Sliding, step));
NPU_CODEC_DEFINE(tu::Sliding)

TU_RECORD(tu::PaddingInfo, "PaddingInfo", TU_FIELD(tu::PaddingInfo, left),
          TU_FIELD(tu::PaddingInfo, right));
NPU_CODEC_DEFINE(tu::PaddingInfo)

TU_RECORD(tu::TileAxisSize, "TileAxisSize", TU_FIELD(tu::TileAxisSize, index),
          TU_FIELD(tu::TileAxisSize, size));
NPU_CODEC_DEFINE(tu::TileAxisSize)

TU_VARIANTS(tu::RegisterFileType, "RegisterFileType", "TensorRegisterFile"sv,
            "VectorRegisterFile"sv);
// The enumeration carries no payload, so its list above holds bare names, in the order of the
// enumerators.
NPU_CODEC_DEFINE(tu::RegisterFileType)

TU_RECORD(tu::WriteToRegisterFile, "WriteToRegisterFile",
          TU_FIELD(tu::WriteToRegisterFile, register_file_type),
          TU_FIELD(tu::WriteToRegisterFile, input_shape),
          TU_FIELD(tu::WriteToRegisterFile, element_type),
          TU_FIELD(tu::WriteToRegisterFile, data_offset),
          TU_FIELD(tu::WriteToRegisterFile, rf_offset), TU_FIELD(tu::WriteToRegisterFile, rf_size),
          TU_FIELD(tu::WriteToRegisterFile, write_flits_per_period),
          TU_FIELD(tu::WriteToRegisterFile, write_valid_flits_per_period),
          TU_FIELD(tu::WriteToRegisterFile, write_flit_size));
// The debug form, with the computed output shape, is in register_file_write.cpp.
TU_CODEC_DEFINE_EXCEPT_DEBUG(tu::WriteToRegisterFile)

TU_RECORD(tu::FeedBufferOperation::ZeroPadLeft, "ZeroPadLeft",
          TU_FIELD(tu::FeedBufferOperation::ZeroPadLeft, amount));
TU_RECORD(tu::FeedBufferOperation::Slice, "Slice",
          TU_FIELD(tu::FeedBufferOperation::Slice, offset));
// Both alternatives hold a single 64-bit number, so only the index tells a padding from a slice;
// swapping the names here would swap their meaning.
TU_VARIANTS(tu::FeedBufferOperation, "FeedBufferOperation", struct_variant("ZeroPadLeft"),
            struct_variant("Slice"));
NPU_CODEC_DEFINE(tu::FeedBufferOperation)

TU_RECORD(tu::PaddingSize::Padding, "Padding", TU_FIELD(tu::PaddingSize::Padding, pad_count));
TU_VARIANTS(tu::PaddingSize, "PaddingSize", unit_variant("None"), struct_variant("Padding"));
NPU_CODEC_DEFINE(tu::PaddingSize)

// The optional buffer: its bytes are read as a byte list and become a shared
// buffer; an empty `Some` stays distinct from `None`.
namespace npu_ir::codec {

DecodeResult<tu::OptionBuffer> Codec<tu::OptionBuffer>::read(Reader& r) {
  // Everything but index 0 is taken as `Some`, so the limit of 2 given to read_variant_index has
  // to match the number of alternatives.
  if (TRY(r.read_variant_index(2)) == 0) return tu::OptionBuffer();
  return tu::OptionBuffer::of_bytes(TRY(r.read_byte_vector()));
}

void Codec<tu::OptionBuffer>::write(Writer& w, const tu::OptionBuffer& v) {
  const auto* some = v.some();
  w.put_variant_index(some ? 1 : 0);
  // `None` is the index alone; read likewise stops after index 0, and the two must stay in step.
  if (!some) return;
  const auto bytes = some->buffer.as_slice();
  // The span only views the shared buffer, which v keeps alive during the call. Reading std::byte
  // storage through an unsigned 8-bit pointer is allowed by the aliasing rules.
  w.put_byte_vector({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

void Codec<tu::OptionBuffer>::debug(npu_utils::Formatter& f, const tu::OptionBuffer& v) {
  const auto* some = v.some();
  if (!some) {
    f.write("None");
    return;
  }
  // Written out by hand to give the form `Some { buffer: .. }`, with the buffer printing itself.
  npu_utils::DebugStruct(f, "Some").field("buffer", some->buffer).finish();
}

bool Codec<tu::OptionBuffer>::equal(const tu::OptionBuffer& a, const tu::OptionBuffer& b) {
  return a == b;
}

}  // namespace npu_ir::codec

// Copies and moves of the variant records, compiled once here (value_copies.h).
namespace npu_ir::tu_ops {
// Pairs with NPU_COPIES_OUT_OF_LINE in the struct; a record that uses that macro in the header
// needs its line here too.
NPU_COPIES_DEFINE(OptionBuffer)
}  // namespace npu_ir::tu_ops
