// Data-movement kinds: slices, pads, concatenations, gathers, scatters, resizes, copies and DMA
// transfers: one record per kind (its fields in declaration order, which is also their order on the
// wire and in printed forms) and its kind number.
#pragma once

#include "npu-ir/src/common/operator/operator_params.h"

namespace npu_ir::op {

// Kind 11.
struct Concatenation {
  static constexpr std::uint32_t kKind = 11;
  std::vector<TensorIndex> inputs{};
  TensorIndex output{};
  AxisIndex axis{};
};

// Kind 17.
struct Slice {
  static constexpr std::uint32_t kKind = 17;
  TensorIndex input{};
  TensorIndex output{};
  std::vector<std::uint64_t> offset{};
  std::vector<std::int64_t> steps{};
};

// Kind 19.
struct Pad {
  static constexpr std::uint32_t kKind = 19;
  TensorIndex input{};
  TensorIndex output{};
  std::vector<PadPair> pad{};
  PadValue value{};
};

// Kind 21.
struct LowLevelIntraPad {
  static constexpr std::uint32_t kKind = 21;
  TensorIndex input{};
  TensorIndex output{};
  std::vector<std::tuple<AxisTag, std::tuple<std::uint64_t, std::uint64_t>>> output_pad{};
};

// Kind 24.
struct LowLevelPad {
  static constexpr std::uint32_t kKind = 24;
  TensorIndex input{};
  TensorIndex output{};
  std::uint64_t padding_top{};
  std::uint64_t padding_bottom{};
};

// Kind 25.
struct LowLevelMask {
  static constexpr std::uint32_t kKind = 25;
  TensorIndex input{};
  TensorIndex output{};
  std::uint64_t offset{};
  std::uint64_t size{};
};

// Kind 48.
struct LowLevelSlice {
  static constexpr std::uint32_t kKind = 48;
  TensorIndex input{};
  TensorIndex output{};
  std::uint64_t offset{};
  AxisIndex axis{};
};

// Kind 62.
struct Alias {
  static constexpr std::uint32_t kKind = 62;
  std::vector<TensorIndex> inputs{};
  TensorIndex output{};
  std::uint64_t offset{};
  std::vector<std::uint64_t> heights{};
};

// Kind 64.
struct LowLevelConcatenation {
  static constexpr std::uint32_t kKind = 64;
  std::vector<TensorIndex> inputs{};
  TensorIndex output{};
  AxisIndex axis{};
};

// Kind 65.
struct Move {
  static constexpr std::uint32_t kKind = 65;
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 68.
struct Bridge {
  static constexpr std::uint32_t kKind = 68;
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 69.
struct Noop {
  static constexpr std::uint32_t kKind = 69;
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 75.
struct ParallelogramCopy {
  static constexpr std::uint32_t kKind = 75;
  TensorIndex input{};
  TensorIndex output{};
  std::uint64_t valid_slice_height{};
};

// Kind 76.
struct ParallelogramSlice {
  static constexpr std::uint32_t kKind = 76;
  TensorIndex input{};
  TensorIndex scratchpad{};
  TensorIndex output{};
  bool is_upward{};
};

// Kind 78.
struct Gather {
  static constexpr std::uint32_t kKind = 78;
  TensorIndex input{};
  TensorIndex indices{};
  TensorIndex output{};
  std::uint64_t axis{};
};

// Kind 93.
struct ScatterElements {
  static constexpr std::uint32_t kKind = 93;
  TensorIndex input{};
  TensorIndex indices{};
  TensorIndex updates{};
  TensorIndex output{};
  std::uint64_t axis{};
  ScatterReduction reduction_type{};
};

// Kind 96.
struct Resize {
  static constexpr std::uint32_t kKind = 96;
  TensorIndex input{};
  std::vector<float> roi{};
  std::vector<float> scales{};
  TensorIndex output{};
  CoordinateTransformationMode coordinate_transformation_mode{};
  float cubic_coeff_a{};
  bool exclude_outside{};
  float extrapolation_value{};
  ResizeMode mode{};
  NearestMode nearest_mode{};
};

// Kind 108.
struct LowLevelTrim {
  static constexpr std::uint32_t kKind = 108;
  TensorIndex input{};
  TensorIndex output{};
  AxisTag axis{};
  std::uint64_t valid_size{};
  float mask_value{};
};

// Kind 117.
struct TensorDmaGather {
  static constexpr std::uint32_t kKind = 117;
  TensorIndex input{};
  TensorIndex indices{};
  TensorIndex output{};
};

// Kind 120.
struct TensorDmaIdentityUsingSramAndScratchPad {
  static constexpr std::uint32_t kKind = 120;
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 121.
struct Coalesce {
  static constexpr std::uint32_t kKind = 121;
  std::vector<TensorIndex> inputs{};
  TensorIndex output{};
  std::vector<std::uint64_t> offset{};
  AxisIndex axis{};
};

}  // namespace npu_ir::op

NPU_CODEC_DECLARE(npu_ir::op::Concatenation);
NPU_CODEC_DECLARE(npu_ir::op::Slice);
NPU_CODEC_DECLARE(npu_ir::op::Pad);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelIntraPad);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelPad);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelMask);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelSlice);
NPU_CODEC_DECLARE(npu_ir::op::Alias);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelConcatenation);
NPU_CODEC_DECLARE(npu_ir::op::Move);
NPU_CODEC_DECLARE(npu_ir::op::Bridge);
NPU_CODEC_DECLARE(npu_ir::op::Noop);
NPU_CODEC_DECLARE(npu_ir::op::ParallelogramCopy);
NPU_CODEC_DECLARE(npu_ir::op::ParallelogramSlice);
NPU_CODEC_DECLARE(npu_ir::op::Gather);
NPU_CODEC_DECLARE(npu_ir::op::ScatterElements);
NPU_CODEC_DECLARE(npu_ir::op::Resize);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelTrim);
NPU_CODEC_DECLARE(npu_ir::op::TensorDmaGather);
NPU_CODEC_DECLARE(npu_ir::op::TensorDmaIdentityUsingSramAndScratchPad);
NPU_CODEC_DECLARE(npu_ir::op::Coalesce);
