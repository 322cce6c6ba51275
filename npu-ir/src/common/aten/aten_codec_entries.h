// How each ATen variant is read and written, by variant index: one table per
// ATen family (*_codecs.cpp), gathered by the operator's codec. Included by
// those files only.
#pragma once

#include <cstdint>
#include <span>

#include "npu-ir-common/src/velkops/aten_operator.h"
#include "npu-ir/src/codec/codec.h"

namespace npu_ir::aten_codec {

struct AtenCodecEntry {
  std::uint32_t index;
  // The record after the variant index, as an operator of that variant.
  codec::DecodeResult<npu_ir_common::AtenOperator> (*read)(codec::Reader& r);
  // The record of `op`, an operator of this entry's variant.
  void (*write)(codec::Writer& w, const npu_ir_common::AtenOperator& op);
};

template <npu_ir_common::AtenRecord R>
constexpr AtenCodecEntry entry() {
  return AtenCodecEntry{
      .index = npu_ir_common::kAtenVariantIndex<R>,
      .read = [](codec::Reader& r) -> codec::DecodeResult<npu_ir_common::AtenOperator> {
        auto value = codec::Codec<R>::read(r);
        if (!value) return std::unexpected(std::move(value).error());
        return npu_ir_common::AtenOperator(std::move(*value));
      },
      .write = [](codec::Writer& w,
                  const npu_ir_common::AtenOperator& op) { codec::Codec<R>::write(w, op.as<R>()); },
  };
}

std::span<const AtenCodecEntry> arithmetic_codecs();
std::span<const AtenCodecEntry> activation_codecs();
std::span<const AtenCodecEntry> comparison_codecs();
std::span<const AtenCodecEntry> reduction_codecs();
std::span<const AtenCodecEntry> neural_network_codecs();
std::span<const AtenCodecEntry> creation_codecs();
std::span<const AtenCodecEntry> shape_and_index_codecs();

}  // namespace npu_ir::aten_codec
