// Records and small enumerations that both tensor-unit generations share:
// execution contexts and context ids, the address sequencer, sliding windows,
// padding and tile entries, register-file writes and the optional byte buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "npu-ir-common/src/axis/axis_selector.h"
#include "npu-ir-common/src/buffer/buffer.h"
#include "npu-ir-common/src/element_type.h"
#include "npu-ir-common/src/shape/buffer_shape.h"
#include "npu-ir/src/codec/codec.h"
#include "npu-ir/src/common/wire/projection.h"
#include "npu-ir/src/tu_ops/option_enum.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/value_copies.h"

namespace npu_config {
struct Config;
}  // namespace npu_config

namespace npu_ir_common {
class Tensor;
}  // namespace npu_ir_common

namespace npu_ir::tu_ops {

using npu_ir_common::BufferShape;
using npu_ir_common::ElementKind;
using npu_ir_common::ElementType;

// The default element type of a default-built record (ElementType has no
// default of its own).
inline ElementType default_element_type() {
  return ElementType(ElementKind::Float32);
}

namespace execution_context {
struct Main {
  friend bool operator==(const Main&, const Main&) = default;
  bool dual_channel = false;
};
}  // namespace execution_context

// Which execution context of the tensor unit runs a stage: 0 `Main` (with
// `dual_channel`), 1 `Sub`.
struct ExecutionContext : std::variant<execution_context::Main, std::monostate> {
  friend bool operator==(const ExecutionContext&, const ExecutionContext&) = default;
  using Main = execution_context::Main;
  using variant::variant;
  static ExecutionContext main(bool dual_channel) { return Main{dual_channel}; }
  static ExecutionContext sub() { return ExecutionContext(std::in_place_index<1>); }
  bool is_main() const { return index() == 0; }
};

namespace context_id {
struct Id {
  friend bool operator==(const Id&, const Id&) = default;
  std::uint64_t inner = 0;
};
}  // namespace context_id

// 0 `Random`, 1 `Id` with `inner`.
struct ContextId : std::variant<std::monostate, context_id::Id> {
  friend bool operator==(const ContextId&, const ContextId&) = default;
  using Id = context_id::Id;
  using variant::variant;
  static ContextId random() { return ContextId(); }
  static ContextId id(std::uint64_t inner) { return Id{inner}; }
};

// The address sequencer of a fetch or register-file read: the source layout,
// the strided read pattern over one slice of it, and the alignment of the
// target's tail. The debug form prints the computed target shape after the
// element type, the projection last, and leaves out `contiguous_tail`.
struct Sequencer {
  friend bool operator==(const Sequencer&, const Sequencer&) = default;
  BufferShape source_shape;
  ElementType element_type = default_element_type();
  npu_ir::Projection projection;
  std::uint64_t target_tail_shape_alignment = 0;
  // Consulted only on chips outside the first-generation family: the tail
  // is found by the contiguity walk instead of by stride alignment.
  bool contiguous_tail = false;

  // The projection's axes split into (outer axes, tail axes), for a chip of
  // the first generation or not. Fails on a zero alignment.
  [[nodiscard]] npu_utils::Result<std::pair<std::vector<npu_ir_common::AxisTagSizeStride>,
                                            std::vector<npu_ir_common::AxisTagSizeStride>>>
  split_axes(bool first_generation) const;
  // The layout of the walked data: the source's partitioning, the outer axes
  // in the slice, the tail axes in the tail; it must pass the partitioning
  // check against `num_slices`.
  [[nodiscard]] npu_utils::Result<BufferShape> target_shape(const npu_config::Config& config) const;
  // As above, with the process-wide configuration.
  [[nodiscard]] npu_utils::Result<BufferShape> target_shape() const;
  // The byte-addressed layout the second-generation fetch reads: the outer
  // axes, then the tail axes that `tail_selectors` keep addressable (runs
  // between them merged), then one innermost axis of the remaining tail in
  // bytes. Every selector must name an axis of the projection.
  [[nodiscard]] npu_utils::Result<npu_ir_common::StridedShape> fetch_layout(
      const npu_config::Config& config,
      std::vector<npu_ir_common::AxisSelector> tail_selectors) const;
  [[nodiscard]] npu_utils::Result<npu_ir_common::StridedShape> fetch_layout(
      std::vector<npu_ir_common::AxisSelector> tail_selectors) const;
  // For the axis `selector` names: its size in the projection and its
  // row-major stride in the target layout (outer axes before tail axes);
  // nothing when it names no axis.
  [[nodiscard]] npu_utils::Result<std::optional<std::pair<std::uint64_t, std::uint64_t>>>
  target_axis_size_stride(const npu_config::Config& config,
                          const npu_ir_common::AxisSelector& selector) const;
};

struct Sliding {
  friend bool operator==(const Sliding&, const Sliding&) = default;
  std::uint64_t window_size = 0;
  std::vector<std::uint64_t> frame_sizes;
  std::uint64_t step = 0;
};

struct PaddingInfo {
  friend bool operator==(const PaddingInfo&, const PaddingInfo&) = default;
  std::uint64_t left = 0;
  std::uint64_t right = 0;
};

struct TileAxisSize {
  friend bool operator==(const TileAxisSize&, const TileAxisSize&) = default;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
};

enum class RegisterFileType : std::uint32_t { TensorRegisterFile, VectorRegisterFile };

// A write of fetched data into a register file. In every period of
// `write_flits_per_period` flits of `write_flit_size` bytes only the first
// `write_valid_flits_per_period` carry data; `rf_size` bytes are written.
// The debug form prints the computed output shape after `input_shape` and
// leaves out `write_flit_size`.
struct WriteToRegisterFile {
  friend bool operator==(const WriteToRegisterFile&, const WriteToRegisterFile&) = default;
  RegisterFileType register_file_type = RegisterFileType::TensorRegisterFile;
  BufferShape input_shape;
  ElementType element_type = default_element_type();
  std::uint64_t data_offset = 0;
  std::uint64_t rf_offset = 0;
  std::uint64_t rf_size = 0;
  std::uint64_t write_flits_per_period = 0;
  std::uint64_t write_valid_flits_per_period = 0;
  std::uint64_t write_flit_size = 0;

  // The layout of the register-file contents the write produces: the
  // partitioning of `input_shape`, no in-slice axes, and one untagged tail
  // axis of the elements the valid flits of `rf_size` bytes hold, aligned to
  // the elements of one aligned fetch-network width. Fails on a zero width,
  // period or element size, on inexact divisions and on a partitioning whose
  // volume does not match the chip's slices.
  [[nodiscard]] npu_utils::Result<BufferShape> output_shape(const npu_config::Config& config) const;
  // As above, with the process-wide configuration; a configuration that
  // cannot be built is reported as an error.
  [[nodiscard]] npu_utils::Result<BufferShape> output_shape() const;
  // Bytes that the valid flits of `rf_size` bytes hold, counted in whole
  // aligned fetch-network words.
  [[nodiscard]] npu_utils::Result<std::uint64_t> written_size(
      const npu_config::Config& config) const;
  // The flit copy: in each of the partitions of `input_shape`, `length`
  // bytes of `source` from `source_start` are cut into flits of
  // `write_flit_size` bytes (the last one may be short) and the valid flits
  // of every period are written one after another into `register_file` from
  // `rf_start`; a short flit that would be written is an error. Everything is
  // checked before the first byte is written.
  [[nodiscard]] npu_utils::Result<void> write_valid_flits(std::span<const std::byte> source,
                                                          std::span<std::byte> register_file,
                                                          std::uint64_t source_start,
                                                          std::uint64_t rf_start,
                                                          std::uint64_t length) const;
  // A new zero-filled register-file tensor of output_shape() receiving the
  // valid flits of `rf_size` bytes from `data_offset` of every partition.
  [[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> execute(
      const npu_ir_common::Buffer& input) const;
};

namespace feed_buffer_operation {
struct ZeroPadLeft {
  friend bool operator==(const ZeroPadLeft&, const ZeroPadLeft&) = default;
  std::uint64_t amount = 0;
};
struct Slice {
  friend bool operator==(const Slice&, const Slice&) = default;
  std::uint64_t offset = 0;
};
}  // namespace feed_buffer_operation

// An edit of the last axis's length in the feed buffer.
struct FeedBufferOperation
    : std::variant<feed_buffer_operation::ZeroPadLeft, feed_buffer_operation::Slice> {
  friend bool operator==(const FeedBufferOperation&, const FeedBufferOperation&) = default;
  using ZeroPadLeft = feed_buffer_operation::ZeroPadLeft;
  using Slice = feed_buffer_operation::Slice;
  using variant::variant;
};

// `Some` of OptionBuffer: bytes carried with the record, as a shared buffer.
struct OptionBufferSome {
  friend bool operator==(const OptionBufferSome& a, const OptionBufferSome& b);
  npu_ir_common::Buffer buffer;
};
// 0 `None`, 1 `Some { buffer }`; an empty `Some` differs from `None`.
struct OptionBuffer : OptionEnum<OptionBufferSome> {
  NPU_COPIES_OUT_OF_LINE(OptionBuffer);
  friend bool operator==(const OptionBuffer&, const OptionBuffer&) = default;
  using OptionEnum::OptionEnum;
  static OptionBuffer of_bytes(std::vector<std::uint8_t> bytes);
};

namespace padding_size {
struct Padding {
  friend bool operator==(const Padding&, const Padding&) = default;
  std::uint64_t pad_count = 0;
};
}  // namespace padding_size

// A number of padded values: 0 `None`, 1 `Padding { pad_count }`.
struct PaddingSize : std::variant<std::monostate, padding_size::Padding> {
  friend bool operator==(const PaddingSize&, const PaddingSize&) = default;
  using Padding = padding_size::Padding;
  using variant::variant;
};

}  // namespace npu_ir::tu_ops

NPU_CODEC_DECLARE(npu_ir::tu_ops::ExecutionContext);
NPU_CODEC_DECLARE(npu_ir::tu_ops::ContextId);
NPU_CODEC_DECLARE(npu_ir::tu_ops::Sequencer);
NPU_CODEC_DECLARE(npu_ir::tu_ops::Sliding);
NPU_CODEC_DECLARE(npu_ir::tu_ops::PaddingInfo);
NPU_CODEC_DECLARE(npu_ir::tu_ops::TileAxisSize);
NPU_CODEC_DECLARE(npu_ir::tu_ops::RegisterFileType);
NPU_CODEC_DECLARE(npu_ir::tu_ops::WriteToRegisterFile);
NPU_CODEC_DECLARE(npu_ir::tu_ops::FeedBufferOperation);
NPU_CODEC_DECLARE(npu_ir::tu_ops::OptionBuffer);
NPU_CODEC_DECLARE(npu_ir::tu_ops::PaddingSize);
