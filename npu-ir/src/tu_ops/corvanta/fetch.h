// Fetch stage records of the second-generation tensor unit: the fetch
// sequencer (read order, padding, conversion) and the fetch network
// (broadcast and transpose of packets), joined in FetchUnit.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "npu-ir-common/src/axis/axis_tag.h"
#include "npu-ir/src/tu_ops/shared_records.h"
#include "npu-utils/src/value_copies.h"

namespace npu_ir_common {
class ProjectionShape;
}  // namespace npu_ir_common

namespace npu_ir::tu_ops::corvanta {

namespace broadcast_kind {
struct InnerBroadcast {
  friend bool operator==(const InnerBroadcast&, const InnerBroadcast&) = default;
  std::uint64_t num_inner_axes = 0;
};
struct OuterBroadcast {
  friend bool operator==(const OuterBroadcast&, const OuterBroadcast&) = default;
  std::uint64_t num_outer_axes = 0;
};
struct Transpose {
  friend bool operator==(const Transpose&, const Transpose&) = default;
  std::uint64_t num_dim0_axes = 0;
  std::uint64_t num_dim1_axes = 0;
};
struct Dim0Broadcast {
  friend bool operator==(const Dim0Broadcast&, const Dim0Broadcast&) = default;
  std::uint64_t num_dim0_axes = 0;
  std::uint64_t num_dim1_axes = 0;
  std::uint64_t num_dim0_chunk_axes = 0;
};
struct Dim1Broadcast {
  friend bool operator==(const Dim1Broadcast&, const Dim1Broadcast&) = default;
  std::uint64_t num_dim0_axes = 0;
  std::uint64_t num_dim1_axes = 0;
};
struct InterTranspose {
  friend bool operator==(const InterTranspose&, const InterTranspose&) = default;
  std::uint64_t num_dim0_axes = 0;
  std::uint64_t num_dim1_axes = 0;
  std::uint64_t num_dim0_chunk_axes = 0;
};
struct TransposedDim1Broadcast {
  friend bool operator==(const TransposedDim1Broadcast&, const TransposedDim1Broadcast&) = default;
  std::uint64_t num_inner_axes = 0;
};
struct CustomDim1Broadcast {
  friend bool operator==(const CustomDim1Broadcast&, const CustomDim1Broadcast&) = default;
  std::uint64_t num_dim0_axes = 0;
  std::uint64_t num_dim1_axes = 0;
};
}  // namespace broadcast_kind

// How the fetch network spreads packets: 0 `Direct` .. 8 `CustomDim1Broadcast`.
struct FetchBroadcastKind
    : std::variant<std::monostate, broadcast_kind::InnerBroadcast, broadcast_kind::OuterBroadcast,
                   broadcast_kind::Transpose, broadcast_kind::Dim0Broadcast,
                   broadcast_kind::Dim1Broadcast, broadcast_kind::InterTranspose,
                   broadcast_kind::TransposedDim1Broadcast, broadcast_kind::CustomDim1Broadcast> {
  friend bool operator==(const FetchBroadcastKind&, const FetchBroadcastKind&) = default;
  using variant::variant;
};

namespace fetch_mode {
struct IndirectLoop {
  friend bool operator==(const IndirectLoop&, const IndirectLoop&) = default;
  npu_ir_common::AxisTag indirect_axis;
  std::vector<std::uint16_t> indirect_indices;
};
struct TableLookUp {
  friend bool operator==(const TableLookUp&, const TableLookUp&) = default;
  std::vector<std::uint8_t> table;
  ElementType value_type = default_element_type();
  std::uint64_t table_dup_count = 0;
};
}  // namespace fetch_mode

// 0 `TensorLoop`, 1 `IndirectLoop`, 2 `TableLookUp`.
struct FetchMode : std::variant<std::monostate, fetch_mode::IndirectLoop, fetch_mode::TableLookUp> {
  NPU_COPIES_OUT_OF_LINE(FetchMode);
  friend bool operator==(const FetchMode&, const FetchMode&) = default;
  using IndirectLoop = fetch_mode::IndirectLoop;
  using TableLookUp = fetch_mode::TableLookUp;
  using variant::variant;
};

namespace right_padding {
struct FixedValidCount {
  friend bool operator==(const FixedValidCount&, const FixedValidCount&) = default;
  std::vector<std::uint64_t> valid_counts;
};
struct ValidCountPerAxis {
  friend bool operator==(const ValidCountPerAxis&, const ValidCountPerAxis&) = default;
  std::vector<std::uint64_t> valid_counts;
  npu_ir_common::AxisTag valid_count_axis;
};
}  // namespace right_padding

// 0 `None`, 1 `FixedValidCount`, 2 `ValidCountPerAxis`.
struct RightPadding : std::variant<std::monostate, right_padding::FixedValidCount,
                                   right_padding::ValidCountPerAxis> {
  NPU_COPIES_OUT_OF_LINE(RightPadding);
  friend bool operator==(const RightPadding&, const RightPadding&) = default;
  using FixedValidCount = right_padding::FixedValidCount;
  using ValidCountPerAxis = right_padding::ValidCountPerAxis;
  using variant::variant;
};

namespace fetch_padding {
struct LastAxisPad {
  friend bool operator==(const LastAxisPad&, const LastAxisPad&) = default;
  std::int32_t pad_value = 0;
  npu_ir_common::AxisTag last_axis;
  PaddingSize left_padding;
  RightPadding right_padding;
};
}  // namespace fetch_padding

// 0 `None`, 1 `LastAxisPad`.
struct FetchPadding : std::variant<std::monostate, fetch_padding::LastAxisPad> {
  NPU_COPIES_OUT_OF_LINE(FetchPadding);
  friend bool operator==(const FetchPadding&, const FetchPadding&) = default;
  using LastAxisPad = fetch_padding::LastAxisPad;
  using variant::variant;
};

namespace fetch_conversion {
struct DequantizePerTensor {
  friend bool operator==(const DequantizePerTensor&, const DequantizePerTensor&) = default;
  ElementType element_type = default_element_type();
};
struct DequantizePerAxis {
  friend bool operator==(const DequantizePerAxis&, const DequantizePerAxis&) = default;
  ElementType element_type = default_element_type();
  npu_ir_common::AxisTag axis;
};
}  // namespace fetch_conversion

// 0 `None`, 1 `DequantizePerTensor`, 2 `DequantizePerAxis`.
struct FetchConversion : std::variant<std::monostate, fetch_conversion::DequantizePerTensor,
                                      fetch_conversion::DequantizePerAxis> {
  NPU_COPIES_OUT_OF_LINE(FetchConversion);
  friend bool operator==(const FetchConversion&, const FetchConversion&) = default;
  using DequantizePerTensor = fetch_conversion::DequantizePerTensor;
  using DequantizePerAxis = fetch_conversion::DequantizePerAxis;
  using variant::variant;
};

struct FetchSequencer {
  // Out of line: copying every stage's record is much code, compiled once in
  // the codec's file instead of in every file that copies one.
  FetchSequencer();
  FetchSequencer(const FetchSequencer&);
  FetchSequencer(FetchSequencer&&) noexcept;
  FetchSequencer& operator=(const FetchSequencer&);
  FetchSequencer& operator=(FetchSequencer&&) noexcept;
  ~FetchSequencer();
  friend bool operator==(const FetchSequencer&, const FetchSequencer&) = default;
  Sequencer sequencer;
  OptionBuffer buffer;
  FetchMode fetch_mode;
  FetchPadding padding;
  FetchConversion conversion;
  bool interleaving = false;
  std::optional<npu_ir_common::AxisTag> interleave_axis;
  // Not encoded: a record built without the stage model's checks. Reading
  // leaves it false, the state in which the stage model accepts the record.
  bool unverified = false;

  // The stage model (fetch_sequencer.cpp).
  // A record reading `source_shape` in `fetch_size` bytes (default: the
  // chip's SRAM access width) along `projection` (default: the source's slice
  // layout), in TensorLoop mode without padding or conversion, marked
  // unverified.
  [[nodiscard]] static npu_utils::Result<FetchSequencer> create_unverified(
      BufferShape source_shape, ElementType element_type, std::optional<std::uint64_t> fetch_size,
      std::optional<npu_ir_common::StridedShape> projection);
  // As create_unverified, then verified.
  [[nodiscard]] static npu_utils::Result<FetchSequencer> create(
      BufferShape source_shape, ElementType element_type, std::optional<std::uint64_t> fetch_size,
      std::optional<npu_ir_common::StridedShape> projection);
  // Builders: each checks that it applies, changes the record and verifies.
  [[nodiscard]] npu_utils::Result<void> table_lookup(std::vector<std::uint8_t> table,
                                                     ElementType value_type,
                                                     std::uint64_t table_dup_count);
  [[nodiscard]] npu_utils::Result<void> gather(npu_ir_common::AxisTag indirect_axis,
                                               std::vector<std::uint16_t> indirect_indices);
  [[nodiscard]] npu_utils::Result<void> set_conversion(FetchConversion conversion);

  [[nodiscard]] npu_utils::Result<void> verify() const;
  // Elements read from SRAM (the table's values in a table lookup) and
  // elements handed on (after the conversion).
  const ElementType& input_element_type() const;
  const ElementType& output_element_type() const;
  // The sequencer's target shape, with the "interleave" axis of an
  // interleaving record.
  [[nodiscard]] npu_utils::Result<BufferShape> fetch_shape() const;
  [[nodiscard]] npu_utils::Result<BufferShape> output_shape() const;
  // The SRAM input buffers (two when interleaving) become the output
  // tensor: fetched, padded, looked up and converted.
  [[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> execute(
      std::span<const npu_ir_common::Buffer> inputs) const;
};

struct FetchNetwork {
  friend bool operator==(const FetchNetwork&, const FetchNetwork&) = default;
  BufferShape input_shape;
  ElementType element_type = default_element_type();
  std::uint64_t words_per_packet = 0;
  FetchBroadcastKind broadcast_kind;
  std::uint64_t flit_size = 0;
  bool feed_to_dpe = false;

  // The stage model (fetch_network.cpp).
  // The layout in which the network delivers the input's elements: the
  // input's buffer projection with the partitioning axes broadcast or
  // exchanged, its tail alignment the elements of one flit.
  [[nodiscard]] npu_utils::Result<npu_ir_common::ProjectionShape> read_layout() const;
  // The input as it arrives: a new tensor laid out as read_layout().
  [[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> execute(
      const npu_ir_common::Buffer& input) const;
  // Elements start .. start + count of every partition's run of the read
  // layout, one row per partition.
  [[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> fetch_window(
      const npu_ir_common::Buffer& input, std::uint64_t start, std::uint64_t count) const;
};

struct FetchUnit {
  friend bool operator==(const FetchUnit&, const FetchUnit&) = default;
  FetchSequencer fetch_sequencer;
  FetchNetwork fetch_network;
};

}  // namespace npu_ir::tu_ops::corvanta

NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::FetchBroadcastKind);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::FetchMode);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::RightPadding);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::FetchPadding);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::FetchConversion);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::FetchSequencer);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::FetchNetwork);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::FetchUnit);
