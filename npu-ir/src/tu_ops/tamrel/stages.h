// Stage records of the first-generation tensor unit: fetch sequencer and
// network, operation unit (feed buffer, register-file sequencer, dot-product
// engine), adder tree, transpose engine, commit unit and register-file loads.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "npu-ir-common/src/axis/axis_tag.h"
#include "npu-ir-common/src/shape/projection_shape.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir/src/tu_ops/shared_records.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/printed.h"
#include "npu-utils/src/value_copies.h"

namespace npu_ir::tu_ops::tamrel {

using tu_ops::WriteToRegisterFile;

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
  std::uint64_t num_inner_axes = 0;
};
}  // namespace broadcast_kind

// 0 `Direct`, 1 `InnerBroadcast`, 2 `OuterBroadcast`, 3 `Transpose`.
struct BroadcastKind : std::variant<std::monostate, broadcast_kind::InnerBroadcast,
                                    broadcast_kind::OuterBroadcast, broadcast_kind::Transpose> {
  friend bool operator==(const BroadcastKind&, const BroadcastKind&) = default;
  using variant::variant;
};

struct FetchNetwork {
  friend bool operator==(const FetchNetwork&, const FetchNetwork&) = default;
  BufferShape input_shape;
  ElementType element_type = default_element_type();
  std::uint64_t words_per_packet = 0;
  BroadcastKind broadcast_kind;
  std::uint64_t flit_size = 0;
  bool feed_to_dpe = false;

  // The layout the network produces: the buffer projection of `input_shape`
  // with the partitioning axes broadcast or rotated by `broadcast_kind`, and
  // as tail alignment the number of elements in one flit. Fails for an input
  // shape of tail alignment 0, a rotation by more than the partitioning axes,
  // and a flit that holds no whole number of elements.
  [[nodiscard]] npu_utils::Result<npu_ir_common::ProjectionShape> output_shape() const;
  // The input's bytes read through output_shape() (Tensor::
  // fill_by_projection) into a new tensor, which then takes the buffer form
  // of the layout as its shape; elements the layout addresses outside the
  // input are an error (fetch_network.cpp).
  [[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> fetch(
      const npu_ir_common::Tensor& input) const;
  // The register-file data: elements `data_offset` .. + `rf_size` of every
  // partition's run of output_shape() over `source`, one row per partition.
  [[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> fetch_window(
      const npu_ir_common::Buffer& source, std::uint64_t data_offset, std::uint64_t rf_size) const;
};

// Adds the `output_shape` field of the debug form: the buffer form of
// output_shape(), or `Err("..")`.
void debug_output_shape_field(npu_utils::DebugStruct& s, const FetchNetwork& network);

namespace fetch_padding {
struct LastAxisPad {
  friend bool operator==(const LastAxisPad&, const LastAxisPad&) = default;
  npu_ir_common::AxisTag last_axis;
  PaddingSize left_padding;
  PaddingSize right_padding;
};
}  // namespace fetch_padding

// 0 `None`, 1 `LastAxisPad`.
struct FetchPadding : std::variant<std::monostate, fetch_padding::LastAxisPad> {
  NPU_COPIES_OUT_OF_LINE(FetchPadding);
  friend bool operator==(const FetchPadding&, const FetchPadding&) = default;
  using LastAxisPad = fetch_padding::LastAxisPad;
  using variant::variant;
};

struct FetchSequencer {
  friend bool operator==(const FetchSequencer&, const FetchSequencer&) = default;
  Sequencer sequencer;
  OptionBuffer buffer;
  FetchPadding padding;

  // The input walked slice by slice in the sequencer's order into a new
  // zero-filled tensor of the sequencer's target shape, then the last axis
  // padded with zero bytes (fetch_sequencer.cpp).
  [[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> execute(
      const npu_ir_common::Buffer& input) const;
};

struct FetchUnit {
  friend bool operator==(const FetchUnit&, const FetchUnit&) = default;
  FetchSequencer fetch_sequencer;
  FetchNetwork fetch_network;
};

struct FeedBuffer {
  friend bool operator==(const FeedBuffer&, const FeedBuffer&) = default;
  BufferShape input_shape;
  ElementType element_type = default_element_type();
  std::vector<FeedBufferOperation> operations;
  Sliding sliding;
  std::vector<std::uint64_t> tilings;

  // The feed buffer (feed_buffer.cpp).
  // The row length the first operation leaves: a left padding lengthens
  // the aligned tail up to the shift register, a slice shortens it.
  [[nodiscard]] npu_utils::Result<std::uint64_t> operated_length() const;
  // The axes the output has beyond the input's (feed_added_axes).
  [[nodiscard]] npu_utils::Result<std::uint8_t> added_axis_count() const;
  // The output as a view over the input with rows of the needed length:
  // windows slid over the row, their positions split into the frame axes
  // among the in-slice axes, tiling axes of stride 0, the tail aligned to
  // the MAC width.
  [[nodiscard]] npu_utils::Result<npu_ir_common::ProjectionShape> output_shape() const;
  // output_shape without its strides: the printed output_shape.
  [[nodiscard]] npu_utils::Result<BufferShape> output_buffer_shape() const;
  // Fills the output's rows along axis `k` (`n` of them) from `input`: row
  // i takes operation i modulo the list, narrows `input_layout`'s axis k to
  // i and its last axis to the `length` elements from `base` - amount (a
  // left padding) or `base` + offset (a slice), and copies the elements
  // those offsets reach, in row-major order, into the row; an offset
  // outside the input leaves its element as it was. Instances for elements
  // of 1, 2, 4 and 8 bytes.
  template <typename T>
  [[nodiscard]] npu_utils::Result<void> fill_output(std::size_t k, std::uint64_t n,
                                                    const npu_ir_common::StridedShape& input_layout,
                                                    std::int64_t base, std::uint64_t length,
                                                    const npu_ir_common::Buffer& input,
                                                    npu_utils::nd::ViewMut<T> output) const;
  // Every window of every row, shifted by its row's operation: a left
  // padding of n reads n zero points before the row, a slice of n starts n
  // elements into it; past the row the windows read zero points.
  [[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> execute(
      const npu_ir_common::Buffer& input) const;
};

struct TensorRegisterFileSequencer {
  friend bool operator==(const TensorRegisterFileSequencer&,
                         const TensorRegisterFileSequencer&) = default;
  Sequencer sequencer;
  std::uint64_t mac_rows = 0;

  // The register-file sequencer (tensor_register_file_sequencer.cpp).
  // The first projection axis from which the sizes to the innermost fill
  // one MAC row exactly.
  [[nodiscard]] npu_utils::Result<std::uint64_t> tail_split() const;
  [[nodiscard]] npu_utils::Result<BufferShape> output_shape() const;
  // Every slice of the register file read row by row in the projection's
  // order into a new zero-filled Int8 tensor of output_shape().
  [[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> execute(
      const npu_ir_common::Buffer& register_file) const;
};

namespace head_contraction_mode {
struct Add {
  friend bool operator==(const Add&, const Add&) = default;
  std::vector<std::uint64_t> axes;
};
}  // namespace head_contraction_mode

// Encoded as the second generation's; printed `None`, `Add { axes }`, `Max`.
struct HeadContractionMode
    : std::variant<std::monostate, head_contraction_mode::Add, std::monostate> {
  NPU_COPIES_OUT_OF_LINE(HeadContractionMode);
  friend bool operator==(const HeadContractionMode&, const HeadContractionMode&) = default;
  using Add = head_contraction_mode::Add;
  using variant::variant;
  static HeadContractionMode none() { return HeadContractionMode(std::in_place_index<0>); }
  static HeadContractionMode add(std::vector<std::uint64_t> axes) {
    return HeadContractionMode(std::in_place_index<1>, Add{std::move(axes)});
  }
  static HeadContractionMode max() { return HeadContractionMode(std::in_place_index<2>); }
};

namespace tail_contraction_mode {
struct Add {
  friend bool operator==(const Add&, const Add&) = default;
  std::uint64_t num_axes = 0;
};
struct Max {
  friend bool operator==(const Max&, const Max&) = default;
  std::uint64_t num_axes = 0;
};
}  // namespace tail_contraction_mode

// 0 `None`, 1 `Add { num_axes }`, 2 `Max { num_axes }`.
struct TailContractionMode
    : std::variant<std::monostate, tail_contraction_mode::Add, tail_contraction_mode::Max> {
  friend bool operator==(const TailContractionMode&, const TailContractionMode&) = default;
  using Add = tail_contraction_mode::Add;
  using Max = tail_contraction_mode::Max;
  using variant::variant;
};

struct DotProductEngine {
  friend bool operator==(const DotProductEngine&, const DotProductEngine&) = default;
  BufferShape input_shape;
  ElementType input_element_type = default_element_type();
  ElementType filter_element_type = default_element_type();
  HeadContractionMode head_contraction_mode;
  TailContractionMode tail_contraction_mode;
  std::uint64_t mac_rows = 0;

  // The dot-product engine (dot_product_engine.cpp).
  // In-slice positions the head contracts: the listed ones, or the last
  // in-slice axis under `Max`.
  std::vector<std::uint64_t> head_contraction_axes() const;
  // The input's layout with a "mac_rows" in-slice axis when there are rows.
  BufferShape filter_shape() const;
  [[nodiscard]] npu_utils::Result<BufferShape> output_shape() const;
  // The signed bytes of input and filter less their zero points,
  // multiplied and contracted in 32 bits (wrapping): an Int32 tensor.
  [[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> execute(
      const npu_ir_common::Buffer& input, const npu_ir_common::Buffer& filter) const;
};

// Always present in a first-generation pass.
struct OperationUnit {
  friend bool operator==(const OperationUnit&, const OperationUnit&) = default;
  FeedBuffer feed_buffer;
  TensorRegisterFileSequencer tensor_register_file_sequencer;
  DotProductEngine dot_product_engine;
};

enum class GatContractionMode : std::uint32_t { Add, Max };

struct GlobalAdderTree {
  friend bool operator==(const GlobalAdderTree&, const GlobalAdderTree&) = default;
  BufferShape input_shape;
  ElementType element_type = default_element_type();
  GatContractionMode contraction_mode = GatContractionMode::Add;
  std::uint64_t num_contraction_axes = 0;
  std::vector<std::uint64_t> promoted_axes;

  // The adder tree (global_adder_tree.cpp): the folded slices' layout with
  // the promoted in-slice axes among the partitioning axes.
  [[nodiscard]] npu_utils::Result<BufferShape> output_shape() const;
  // Int32 only: every group of slices that differs in the last
  // `num_contraction_axes` partitioning axes folded (wrapping sum or signed
  // maximum), nothing broadcast back.
  [[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> execute(
      const npu_ir_common::Buffer& input) const;
};

struct TransposeEngine {
  friend bool operator==(const TransposeEngine&, const TransposeEngine&) = default;
  bool enabled = false;
  BufferShape input_shape;
  BufferShape output_shape;
  ElementType element_type = default_element_type();

  // The input as it is, or with its last two axes exchanged and laid out
  // with the output's tail alignment (transpose_engine.cpp).
  [[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> execute(
      const npu_ir_common::Buffer& input) const;
};

namespace axis_info {
struct Merged {
  friend bool operator==(const Merged&, const Merged&) = default;
  std::uint64_t outer = 0;
  std::uint64_t inner = 0;
};
}  // namespace axis_info

// What one committed axis stands for: 0 `Leaf`, 1 `Merged { outer, inner }`.
struct AxisInfo : std::variant<std::monostate, axis_info::Merged> {
  friend bool operator==(const AxisInfo&, const AxisInfo&) = default;
  using Merged = axis_info::Merged;
  using variant::variant;
};

struct CommitUnit {
  friend bool operator==(const CommitUnit&, const CommitUnit&) = default;
  BufferShape input_shape;
  ElementType element_type = default_element_type();
  std::uint64_t output_tail_shape_alignment = 0;
  std::vector<std::uint64_t> axis_order;
  std::vector<PaddingInfo> padding_info_map;
  std::vector<AxisInfo> axis_info_map;

  // The commit unit (commit_unit.cpp).
  // The padded size of an axis id; ids naming no entry, leaves naming no
  // in-slice axis and merged ids that reach themselves are errors.
  [[nodiscard]] npu_utils::Result<std::uint64_t> axis_size(std::uint64_t id) const;
  // The input's partitioning and tail with one in-slice axis per entry of
  // `axis_order` (labels "0", "1", ..), aligned to the output alignment.
  [[nodiscard]] npu_utils::Result<BufferShape> output_buffer_shape() const;
  // Where each input element of one slice lands in the output slice, in
  // elements: the input's slice walk with the reached axes restrided.
  [[nodiscard]] npu_utils::Result<npu_ir_common::StridedShape> output_layout() const;
  // The strides of a checked id's axes in `layout` from the running stride
  // (commit_axis_strides).
  void assign_stride(std::uint64_t id, std::int64_t& stride,
                     npu_ir_common::StridedShape& layout) const;
  // Copies every slice of `input` into `output` in the output layout. Every
  // offset is checked first: a failure leaves `output` untouched; bytes no
  // element reaches keep their contents.
  [[nodiscard]] npu_utils::Result<void> execute(const npu_ir_common::Buffer& input,
                                                npu_ir_common::Buffer& output) const;
};

// The commit layout's steps (commit_unit.cpp), on a unit whose axis ids
// have been checked: the padded size of an axis id (a merged id the product
// of its two ids' sizes); the strides of an id's axes from the running
// stride `stride` (left padding moves the base offset; a merged id's inner
// id first), which it leaves past the id's padded extent.
std::uint64_t commit_axis_size(const CommitUnit& c, std::uint64_t id);
void commit_axis_strides(const CommitUnit& c, std::uint64_t id, std::int64_t& stride,
                         npu_ir_common::StridedShape& layout);
// The output buffer shape and the output slice layout; unchecked ids and a
// partitioning volume the chip does not have are errors.
[[nodiscard]] npu_utils::Result<BufferShape> commit_output_shape(const CommitUnit& c);
[[nodiscard]] npu_utils::Result<npu_ir_common::StridedShape> commit_output_layout(
    const CommitUnit& c);

struct LoadRegisterFile {
  friend bool operator==(const LoadRegisterFile&, const LoadRegisterFile&) = default;
  FetchNetwork fetch_network;
  WriteToRegisterFile write_to_rf;
  OptionBuffer buffer;

  // The register-file image: the network's window of the input written
  // flit by flit into a new zero-filled tensor of the write's output shape
  // (load_register_file.cpp).
  [[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> execute(
      const npu_ir_common::Buffer& input) const;
};

struct LoadTensorRegisterFile {
  friend bool operator==(const LoadTensorRegisterFile&, const LoadTensorRegisterFile&) = default;
  LoadRegisterFile load_register_file;
};

struct LoadVectorRegisterFile {
  friend bool operator==(const LoadVectorRegisterFile&, const LoadVectorRegisterFile&) = default;
  LoadRegisterFile load_register_file;
};

}  // namespace npu_ir::tu_ops::tamrel

NPU_CODEC_DECLARE(npu_ir::tu_ops::tamrel::BroadcastKind);
NPU_CODEC_DECLARE(npu_ir::tu_ops::tamrel::FetchNetwork);
NPU_CODEC_DECLARE(npu_ir::tu_ops::tamrel::FetchPadding);
NPU_CODEC_DECLARE(npu_ir::tu_ops::tamrel::FetchSequencer);
NPU_CODEC_DECLARE(npu_ir::tu_ops::tamrel::FetchUnit);
NPU_CODEC_DECLARE(npu_ir::tu_ops::tamrel::FeedBuffer);
NPU_CODEC_DECLARE(npu_ir::tu_ops::tamrel::TensorRegisterFileSequencer);
NPU_CODEC_DECLARE(npu_ir::tu_ops::tamrel::HeadContractionMode);
NPU_CODEC_DECLARE(npu_ir::tu_ops::tamrel::TailContractionMode);
NPU_CODEC_DECLARE(npu_ir::tu_ops::tamrel::DotProductEngine);
NPU_CODEC_DECLARE(npu_ir::tu_ops::tamrel::OperationUnit);
NPU_CODEC_DECLARE(npu_ir::tu_ops::tamrel::GatContractionMode);
NPU_CODEC_DECLARE(npu_ir::tu_ops::tamrel::GlobalAdderTree);
NPU_CODEC_DECLARE(npu_ir::tu_ops::tamrel::TransposeEngine);
NPU_CODEC_DECLARE(npu_ir::tu_ops::tamrel::AxisInfo);
NPU_CODEC_DECLARE(npu_ir::tu_ops::tamrel::CommitUnit);
NPU_CODEC_DECLARE(npu_ir::tu_ops::tamrel::LoadRegisterFile);
NPU_CODEC_DECLARE(npu_ir::tu_ops::tamrel::LoadTensorRegisterFile);
NPU_CODEC_DECLARE(npu_ir::tu_ops::tamrel::LoadVectorRegisterFile);
