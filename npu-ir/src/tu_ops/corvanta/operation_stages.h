// Second-generation stage records of the operation unit and the adder tree:
// feed buffer, tensor-register-file sequencer, dot-product engine with its
// contraction modes, and the global adder tree.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "npu-ir-common/src/shape/tagged_shape.h"
#include "npu-ir/src/tu_ops/shared_records.h"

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
