// Layout kinds: reshapes, transposes, permutations, lowering, repartitioning, broadcasts,
// depth/space: one record per kind (its fields in declaration order, which is also their order on
// the wire and in printed forms) and its kind number.
#pragma once

#include "npu-ir/src/common/operator/operator_params.h"

namespace npu_ir::op {

// Kind 6.
struct Reshape {
  // A static constant belongs to the type and not to its objects, so it takes no room in a record
  // and is not among the fields in the Layout. It can be read as Reshape::kKind without an
  // instance.
  static constexpr std::uint32_t kKind = 6;
  // The empty braces value-initialize the members, so a default-built record holds no
  // indeterminate values. Positional initialization fills the fields in this order, and as input
  // and output share a type, swapping them still compiles.
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 18.
struct Transpose {
  static constexpr std::uint32_t kKind = 18;
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 20.
struct LowLevelTranspose {
  static constexpr std::uint32_t kKind = 20;
  TensorIndex input{};
  TensorIndex output{};
  // When this holds BroadcastCustom, its snoop_bitmap is reported as a second input of the kind.
  BroadcastType broadcast_type{};
  // Each entry pairs an Axis with two unsigned numbers. The vector keeps its entries in order,
  // does not stop an axis from appearing twice, and is empty by default.
  std::vector<std::tuple<Axis, std::tuple<std::uint64_t, std::uint64_t>>> input_slice{};
  std::vector<std::tuple<Axis, std::tuple<std::uint64_t, std::uint64_t>>> output_slice{};
  std::vector<Axis> broadcast_axes{};
};

// Kind 26.
struct Lower {
  static constexpr std::uint32_t kKind = 26;
  TensorIndex input{};
  TensorIndex output{};
  AxisOperations operations{};
};

// Kind 27.
struct Unlower {
  static constexpr std::uint32_t kKind = 27;
  TensorIndex input{};
  TensorIndex output{};
  AxisOperations operations{};
};

// Kind 28.
struct LowerFilter {
  static constexpr std::uint32_t kKind = 28;
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 29.
struct LowerBias {
  static constexpr std::uint32_t kKind = 29;
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 30.
struct Repartition {
  static constexpr std::uint32_t kKind = 30;
  TensorIndex input{};
  TensorIndex output{};
  // The scratchpads are tensors in their own right and are reported as inputs, so one Repartition
  // refers to four tensors.
  TensorIndex scratchpad1{};
  TensorIndex scratchpad2{};
};

// Kind 31.
struct TensorDmaRepartition {
  static constexpr std::uint32_t kKind = 31;
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 43.
struct Broadcast {
  static constexpr std::uint32_t kKind = 43;
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 44.
struct LowLevelBroadcast {
  static constexpr std::uint32_t kKind = 44;
  TensorIndex input{};
  TensorIndex output{};
  // Kept beside the tensor indices, so the summary can print both shapes from the record alone.
  LabeledShape original_input_shape{};
  LabeledShape original_output_shape{};
};

// Kind 47.
struct DepthToSpace {
  static constexpr std::uint32_t kKind = 47;
  TensorIndex input{};
  TensorIndex output{};
  // SpaceToDepth uses the same type, so the mode alone does not tell which of the two kinds a
  // record is.
  DepthSpaceMode mode{};
};

// Kind 49.
struct LowLevelExpand {
  static constexpr std::uint32_t kKind = 49;
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 50.
struct LowLevelReshape {
  static constexpr std::uint32_t kKind = 50;
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 54.
struct Permute {
  static constexpr std::uint32_t kKind = 54;
  TensorIndex input{};
  // Stands before output, so positional initialization takes input, perm, output: Permute{a, {0,
  // 2, 1}, b} sets output to b.
  std::vector<std::uint64_t> perm{};
  TensorIndex output{};
};

// Kind 63.
struct Reheight {
  static constexpr std::uint32_t kKind = 63;
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 100.
struct SpaceToDepth {
  static constexpr std::uint32_t kKind = 100;
  TensorIndex input{};
  TensorIndex output{};
  DepthSpaceMode mode{};
};

// Kind 106.
struct PermuteChannel {
  static constexpr std::uint32_t kKind = 106;
  TensorIndex input{};
  TensorIndex output{};
  // shape and permutation share a type, and nothing in the struct ties their lengths together.
  std::vector<std::uint64_t> shape{};
  std::vector<std::uint64_t> permutation{};
};

// Kind 113.
struct Unpack {
  static constexpr std::uint32_t kKind = 113;
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 115.
struct LowLevelLower {
  static constexpr std::uint32_t kKind = 115;
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 116.
struct LowLevelUnlower {
  static constexpr std::uint32_t kKind = 116;
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 129.
struct AlignedRepartition {
  static constexpr std::uint32_t kKind = 129;
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 131.
struct LowLevelTranspose2 {
  static constexpr std::uint32_t kKind = 131;
  TensorIndex input{};
  TensorIndex output{};
  // Keyed by AxisTag, where LowLevelTranspose uses Axis, so slices cannot be assigned from one
  // record to the other without converting each entry.
  std::vector<std::tuple<AxisTag, std::tuple<std::uint64_t, std::uint64_t>>> input_slice{};
  std::vector<std::tuple<AxisTag, std::tuple<std::uint64_t, std::uint64_t>>> output_slice{};
  std::vector<AxisTag> broadcast_axes{};
};

}  // namespace npu_ir::op

// Each declaration here is matched by an NPU_CODEC_DEFINE in tensor_layout.cpp. The Layout
// specializations stay in that source file, so code including this header does not see the field
// lists.
NPU_CODEC_DECLARE(npu_ir::op::Reshape);
NPU_CODEC_DECLARE(npu_ir::op::Transpose);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelTranspose);
NPU_CODEC_DECLARE(npu_ir::op::Lower);
NPU_CODEC_DECLARE(npu_ir::op::Unlower);
NPU_CODEC_DECLARE(npu_ir::op::LowerFilter);
NPU_CODEC_DECLARE(npu_ir::op::LowerBias);
NPU_CODEC_DECLARE(npu_ir::op::Repartition);
NPU_CODEC_DECLARE(npu_ir::op::TensorDmaRepartition);
NPU_CODEC_DECLARE(npu_ir::op::Broadcast);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelBroadcast);
NPU_CODEC_DECLARE(npu_ir::op::DepthToSpace);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelExpand);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelReshape);
NPU_CODEC_DECLARE(npu_ir::op::Permute);
NPU_CODEC_DECLARE(npu_ir::op::Reheight);
NPU_CODEC_DECLARE(npu_ir::op::SpaceToDepth);
NPU_CODEC_DECLARE(npu_ir::op::PermuteChannel);
NPU_CODEC_DECLARE(npu_ir::op::Unpack);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelLower);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelUnlower);
NPU_CODEC_DECLARE(npu_ir::op::AlignedRepartition);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelTranspose2);
