// The wire codecs of the shared tensor vocabulary: axes and axis tags, every
// shape kind, element types with their quantisation parameters, tensors and
// tensor maps, and the layout parameters that operators carry. Include this
// to use any of them as a field of a wire record; the codecs themselves are
// defined in the .cpp files beside it.
#pragma once

#include <bit>
#include <cstring>
#include <span>
#include <vector>

#include "npu-ir-common/src/axis/axis.h"
#include "npu-ir-common/src/axis/axis_operation.h"
#include "npu-ir-common/src/axis/axis_size_map.h"
#include "npu-ir-common/src/axis/axis_tag.h"
#include "npu-ir-common/src/axis/axis_tag_label.h"
#include "npu-ir-common/src/axis/axis_tag_size.h"
#include "npu-ir-common/src/axis/layout_params.h"
#include "npu-ir-common/src/buffer_type.h"
#include "npu-ir-common/src/element_type.h"
#include "npu-ir-common/src/quantization.h"
#include "npu-ir-common/src/shape/tensor_shape.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir/src/codec/codec.h"
#include "npu-ir/src/common/wire/axis_info.h"
#include "npu-ir/src/common/wire/projection.h"

// Axis labels, positions and tags (axis_codecs.cpp): Axis is its 4-byte
// index, AxisIndex one byte, AxisTagLabel a string, AxisTag an enumeration of
// None / Label / LabelStride.
NPU_CODEC_DECLARE(npu_ir_common::Axis);
NPU_CODEC_DECLARE(npu_ir_common::AxisIndex);
NPU_CODEC_DECLARE(npu_ir_common::AxisTagLabel);
NPU_CODEC_DECLARE(npu_ir_common::AxisTag);

// Tagged axis entries and axis-size maps (axis_codecs.cpp).
NPU_CODEC_DECLARE(npu_ir_common::AxisTagSize);
NPU_CODEC_DECLARE(npu_ir_common::AxisTagSizeStride);
NPU_CODEC_DECLARE(npu_ir_common::AxisSizeMap);
NPU_CODEC_DECLARE(npu_ir::AxisInfo);

// Axis re-layout steps and window-operator parameters (layout_param_codecs.cpp).
NPU_CODEC_DECLARE(npu_ir_common::AxisOperation);
NPU_CODEC_DECLARE(npu_ir_common::AxisOperations);
NPU_CODEC_DECLARE(npu_ir_common::Padding);
NPU_CODEC_DECLARE(npu_ir_common::HeightWidth);
NPU_CODEC_DECLARE(npu_ir_common::Clipping);
NPU_CODEC_DECLARE(npu_ir_common::PadValue);

// Operator records hold these by the dozen: their plain forms let a record
// of them be read in one step (layout_param_codecs.cpp checks them against
// the layouts).
template <>
struct npu_ir::codec::PlainForm<npu_ir_common::Padding>
    : PlainRecord<npu_ir_common::Padding, &npu_ir_common::Padding::top,
                  &npu_ir_common::Padding::left, &npu_ir_common::Padding::bottom,
                  &npu_ir_common::Padding::right> {};
template <>
struct npu_ir::codec::PlainForm<npu_ir_common::HeightWidth>
    : PlainRecord<npu_ir_common::HeightWidth, &npu_ir_common::HeightWidth::height,
                  &npu_ir_common::HeightWidth::width> {};
template <>
struct npu_ir::codec::PlainForm<npu_ir_common::Clipping>
    : PlainRecord<npu_ir_common::Clipping, &npu_ir_common::Clipping::min,
                  &npu_ir_common::Clipping::max> {};

// The shape kinds and the tensor shape that holds one of them
// (shape_codecs.cpp, map_shape_codecs.cpp).
NPU_CODEC_DECLARE(npu_ir_common::FilterLayout);
NPU_CODEC_DECLARE(npu_ir_common::LabeledShape);
NPU_CODEC_DECLARE(npu_ir_common::LoweredActivationShape);
NPU_CODEC_DECLARE(npu_ir_common::LoweredFilterShape);
NPU_CODEC_DECLARE(npu_ir_common::LoweredBiasShape);
NPU_CODEC_DECLARE(npu_ir_common::LoweredTableShape);
NPU_CODEC_DECLARE(npu_ir_common::UnlabeledShape);
NPU_CODEC_DECLARE(npu_ir_common::DynamicShape);
NPU_CODEC_DECLARE(npu_ir::Projection);
NPU_CODEC_DECLARE(npu_ir_common::ProjectionShape);
NPU_CODEC_DECLARE(npu_ir_common::BufferShape);
NPU_CODEC_DECLARE(npu_ir_common::TaggedShape);
NPU_CODEC_DECLARE(npu_ir_common::StridedShape);
NPU_CODEC_DECLARE(npu_ir_common::TensorShape);

// Element types and quantisation parameters (element_type_codecs.cpp).
NPU_CODEC_DECLARE(npu_ir_common::QuantizationParameter);
NPU_CODEC_DECLARE(npu_ir_common::QuantizationInfo);
NPU_CODEC_DECLARE(npu_ir_common::ElementType);

// Tensors, their origins and memory kinds, and tensor maps (tensor_codecs.cpp).
// A tensor's memory kind is encoded as a 4-byte-index option (BufferTypeOption),
// its origin as TensorSources (Some { set of TensorSource } / None / Unknown).
NPU_CODEC_DECLARE(npu_ir_common::BufferType);
NPU_CODEC_DECLARE(npu_ir_common::TensorSource);
NPU_CODEC_DECLARE(npu_ir_common::TensorOrigin);
NPU_CODEC_DECLARE(npu_ir_common::Tensor);

// The tensor index, a record of one u64, is defined here: operator records
// hold several, and its sequences are read and written in one copy.
template <>
struct npu_ir::codec::Codec<npu_ir_common::TensorIndex> {
  using TensorIndex = npu_ir_common::TensorIndex;
  static constexpr std::size_t min_size = 8;
  static DecodeResult<TensorIndex> read(Reader& r) {
    // A record: it takes a level of nesting, as every record does.
    TRY(r.enter());
    Nested nested(r);
    return TensorIndex{TRY(r.read_fixed<std::uint64_t>())};
  }
  static void write(Writer& w, const TensorIndex& v) { w.put_fixed(v.value); }
  static void debug(npu_utils::Formatter& f, const TensorIndex& v);
  static bool equal(const TensorIndex& a, const TensorIndex& b) { return a == b; }

  // `n` indices: the nesting level checked once (before the bytes, as the
  // first element's read would), then the values in one copy.
  template <typename Out>
  static DecodeResult<void> read_run(Reader& r, std::uint64_t n, Out& out) {
    if (n != 0) {
      TRY(r.enter());
      r.leave();
    }
    if (n > r.remaining() / 8) return std::unexpected(DecodeError::unexpected_eof());
    out.resize(static_cast<std::size_t>(n));
    if constexpr (std::endian::native == std::endian::little &&
                  sizeof(TensorIndex) == sizeof(std::uint64_t)) {
      if (!out.empty()) std::memcpy(out.data(), r.take_checked(out.size() * 8), out.size() * 8);
    } else {
      for (TensorIndex& t : out) t.value = TRY(r.read_fixed<std::uint64_t>());
    }
    return {};
  }
  static void write_run(Writer& w, std::span<const TensorIndex> values) {
    if constexpr (std::endian::native == std::endian::little &&
                  sizeof(TensorIndex) == sizeof(std::uint64_t)) {
      w.put_bytes({reinterpret_cast<const std::uint8_t*>(values.data()), values.size() * 8});
    } else {
      for (const TensorIndex& t : values) w.put_fixed(t.value);
    }
  }
};
template <>
struct npu_ir::codec::PlainForm<npu_ir_common::TensorIndex>
    : PlainRecord<npu_ir_common::TensorIndex, &npu_ir_common::TensorIndex::value> {};
NPU_CODEC_DECLARE(npu_ir_common::TensorMap);
