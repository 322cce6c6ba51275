// Second-generation stage records of the operation unit and the adder tree:
// feed buffer, tensor-register-file sequencer, dot-product engine with its
// contraction modes, and the global adder tree.
#pragma once

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "npu-ir-common/src/shape/projection_shape.h"
#include "npu-ir-common/src/shape/tagged_shape.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir/src/tu_ops/shared_records.h"
#include "npu-utils/src/value_copies.h"

namespace npu_ir::tu_ops::corvanta {

struct OptionInitialShiftDimSome {
  friend bool operator==(const OptionInitialShiftDimSome&,
                         const OptionInitialShiftDimSome&) = default;
  std::uint64_t initial_shift_dim = 0;
};
struct OptionInitialShiftDim : OptionEnum<OptionInitialShiftDimSome> {
  friend bool operator==(const OptionInitialShiftDim&, const OptionInitialShiftDim&) = default;
  using OptionEnum::OptionEnum;
};

struct FeedBuffer {
  friend bool operator==(const FeedBuffer&, const FeedBuffer&) = default;
  BufferShape input_shape;
  ElementType element_type = default_element_type();
  std::vector<FeedBufferOperation> operations;
  Sliding sliding;
  std::vector<std::uint64_t> tilings;
  std::uint64_t num_channels = 0;
  bool input_transpose = false;
  OptionInitialShiftDim initial_shift_dim;

  // The feed buffer (feed_buffer.cpp).
  // The row length the operations leave (the longest; the first alone on
  // the first generation).
  [[nodiscard]] npu_utils::Result<std::uint64_t> last_axis_length() const;
  // Frame sizes plus tilings, in 8 bits; each count must stay below 256.
  [[nodiscard]] npu_utils::Result<std::uint8_t> extra_axis_count() const;
  // The output as a view over the input's layout: the row slid into
  // windows, the positions moved to the in-slice axes, tilings split and
  // broadcast, the tail aligned to the MAC width.
  [[nodiscard]] npu_utils::Result<npu_ir_common::ProjectionShape> output_layout() const;
  [[nodiscard]] npu_utils::Result<BufferShape> output_shape() const;
  // Each input row padded in front and behind (zero points) and presented
  // shifted, sliced and windowed, one shift per operation.
  [[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> execute(
      const npu_ir_common::Buffer& input) const;
};

// The three read modes of the register-file sequencer, carried for the
// encoded form; the stage model does not read them.
enum class SequencerMode : std::uint32_t { Mode0, Mode1, Mode2 };

struct TensorRegisterFileSequencer {
  friend bool operator==(const TensorRegisterFileSequencer&,
                         const TensorRegisterFileSequencer&) = default;
  Sequencer sequencer;
  std::uint64_t mac_rows = 0;
  SequencerMode mode = SequencerMode::Mode0;
  // 4-bit inputs are delivered as 8-bit values.
  bool widen_int4 = false;

  // The tensor-register-file sequencer (tensor_register_file_sequencer.cpp).
  // The element type delivered: raw 8-bit values when widening 4-bit ones.
  ElementType output_element_type() const;
  // The walk over one slice of the register file (in 4-bit halves for
  // widened DoubleInt4), before the MAC-row axis is inserted.
  npu_ir_common::StridedShape source_layout() const;
  // The first axis of the walk whose sizes, to the innermost, fill one MAC
  // row exactly.
  [[nodiscard]] npu_utils::Result<std::uint64_t> tail_start_index() const;
  [[nodiscard]] npu_utils::Result<BufferShape> output_shape() const;
  // Every slice of the register file read row by row in the sequencer's
  // order into a new zero-filled tensor of output_shape().
  [[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> execute(
      const npu_ir_common::Buffer& register_file) const;
};

namespace head_contraction_mode {
struct ContractionByAdd {
  friend bool operator==(const ContractionByAdd&, const ContractionByAdd&) = default;
  std::vector<std::uint64_t> axes;
};
}  // namespace head_contraction_mode

// 0 `None`, 1 `ContractionByAdd { axes }`, 2 `ContractionByMax`.
struct HeadContractionMode
    : std::variant<std::monostate, head_contraction_mode::ContractionByAdd, std::monostate> {
  NPU_COPIES_OUT_OF_LINE(HeadContractionMode);
  friend bool operator==(const HeadContractionMode&, const HeadContractionMode&) = default;
  using ContractionByAdd = head_contraction_mode::ContractionByAdd;
  using variant::variant;
  static HeadContractionMode none() { return HeadContractionMode(std::in_place_index<0>); }
  static HeadContractionMode by_add(std::vector<std::uint64_t> axes) {
    return HeadContractionMode(std::in_place_index<1>, ContractionByAdd{std::move(axes)});
  }
  static HeadContractionMode by_max() { return HeadContractionMode(std::in_place_index<2>); }
};

namespace tail_contraction_mode {
struct ContractionByAdd {
  friend bool operator==(const ContractionByAdd&, const ContractionByAdd&) = default;
  std::uint64_t num_axes = 0;
};
struct ContractionByMax {
  friend bool operator==(const ContractionByMax&, const ContractionByMax&) = default;
  std::uint64_t num_axes = 0;
};
}  // namespace tail_contraction_mode

// 0 `None`, 1 `ContractionByAdd { num_axes }`, 2 `ContractionByMax { num_axes }`.
struct TailContractionMode : std::variant<std::monostate, tail_contraction_mode::ContractionByAdd,
                                          tail_contraction_mode::ContractionByMax> {
  friend bool operator==(const TailContractionMode&, const TailContractionMode&) = default;
  using ContractionByAdd = tail_contraction_mode::ContractionByAdd;
  using ContractionByMax = tail_contraction_mode::ContractionByMax;
  using variant::variant;
};

enum class AccMajorMode : std::uint32_t { RowMajor, ColMajor };

struct DotProductEngine {
  friend bool operator==(const DotProductEngine&, const DotProductEngine&) = default;
  BufferShape input_shape;
  ElementType input_element_type = default_element_type();
  ElementType filter_element_type = default_element_type();
  HeadContractionMode head_contraction_mode;
  TailContractionMode tail_contraction_mode;
  std::uint64_t mac_rows = 0;
  AccMajorMode acc_major_mode = AccMajorMode::RowMajor;

  // The dot-product engine (dot_product_engine.cpp).
  // In-slice positions the head contracts: the listed ones, or the last
  // in-slice axis under `ContractionByMax`.
  std::vector<std::uint64_t> head_contraction_axes() const;
  // The input's layout with a "mac_rows" in-slice axis when there are rows.
  BufferShape filter_shape() const;
  // The input's tail without the contracted axes, or with an axis of the
  // two 4-bit halves when nothing is contracted.
  npu_ir_common::TaggedShape output_tail_shape() const;
  [[nodiscard]] npu_utils::Result<BufferShape> output_shape() const;
  // Int32 (unit scale) for integer inputs, Float32 for float inputs.
  ElementType output_element_type() const;
  // The products of the fed input and the filter, contracted along the
  // tail and head axes, in the accumulator order.
  [[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> execute(
      const npu_ir_common::Buffer& input, const npu_ir_common::Buffer& filter) const;
};

enum class GatContractionMode : std::uint32_t { GatAdd, GatMax, GatMin, GatMul, GatAddSat };

namespace promotion_info {
struct PartialBroadcast {
  friend bool operator==(const PartialBroadcast&, const PartialBroadcast&) = default;
  std::vector<std::uint64_t> destinations;
};
}  // namespace promotion_info

// 0 `None`, 1 `PartialBroadcast { destinations }`.
struct PromotionInfo : std::variant<std::monostate, promotion_info::PartialBroadcast> {
  NPU_COPIES_OUT_OF_LINE(PromotionInfo);
  friend bool operator==(const PromotionInfo&, const PromotionInfo&) = default;
  using PartialBroadcast = promotion_info::PartialBroadcast;
  using variant::variant;
};

namespace valid_count {
struct OriginalShape {
  friend bool operator==(const OriginalShape&, const OriginalShape&) = default;
  npu_ir_common::TaggedShape shape;
};
}  // namespace valid_count

// 0 `None`, 1 `OriginalShape { shape }`.
struct ValidCount : std::variant<std::monostate, valid_count::OriginalShape> {
  NPU_COPIES_OUT_OF_LINE(ValidCount);
  friend bool operator==(const ValidCount&, const ValidCount&) = default;
  using OriginalShape = valid_count::OriginalShape;
  using variant::variant;
};

struct GlobalAdderTree {
  friend bool operator==(const GlobalAdderTree&, const GlobalAdderTree&) = default;
  BufferShape input_shape;
  ElementType element_type = default_element_type();
  GatContractionMode contraction_mode = GatContractionMode::GatAdd;
  std::uint64_t num_contraction_axes = 0;
  std::vector<std::uint64_t> promoted_axes;
  PromotionInfo promotion_info;
  ValidCount valid_count;
  ExecutionContext context;
  ContextId context_id;

  // The global adder tree (global_adder_tree.cpp).
  // The contracted partitioning positions the folded slices are broadcast
  // back over.
  std::vector<std::uint64_t> broadcast_axes() const;
  // (destination among the output's partitioning axes, promoted in-slice
  // position) pairs.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> promotion_destinations() const;
  [[nodiscard]] npu_utils::Result<BufferShape> output_shape() const;
  // Folds the slices of each group of the last partitioning axes, padding
  // taking part only while no real element was seen, then broadcasts back
  // and promotes in-slice axes.
  [[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> execute(
      const npu_ir_common::Buffer& input) const;
  // The same, broadcast back over the given contracted positions in place of
  // `broadcast_axes()`: the first generation's stage never broadcasts,
  // whichever chip the process is configured for.
  [[nodiscard]] npu_utils::Result<BufferShape> output_shape_broadcast_over(
      const std::vector<std::uint64_t>& broadcast) const;
  [[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> execute_broadcast_over(
      const npu_ir_common::Buffer& input, const std::vector<std::uint64_t>& broadcast) const;
};

}  // namespace npu_ir::tu_ops::corvanta

NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::OptionInitialShiftDim);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::FeedBuffer);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::SequencerMode);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::TensorRegisterFileSequencer);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::HeadContractionMode);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::TailContractionMode);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::AccMajorMode);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::DotProductEngine);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::GatContractionMode);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::PromotionInfo);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::ValidCount);
NPU_CODEC_DECLARE(npu_ir::tu_ops::corvanta::GlobalAdderTree);
