// Operator kinds 35 to 69: one record per kind, its fields in declaration
// order, which is also their order on the wire and in printed forms.
#pragma once

#include "npu-ir/src/common/operator/operator_params.h"

namespace npu_ir::op {

// Kind 35.
struct Gemm {
  // The record stores tensor indexes, not tensors. Shape and element type belong to the tensor,
  // and code reaches them by looking the index up in a `TensorMap`, as operator_inputs.cpp does.
  TensorIndex lhs{};
  TensorIndex rhs{};
  TensorIndex bias{};
  TensorIndex output{};
  // Without the `{}`, a record declared as a plain local would hold indeterminate numbers and
  // flags. With it both factors start at 0 and both flags at false, so a builder that wants a
  // factor of 1 has to set it.
  float alpha{};
  float beta{};
  bool trans_a{};
  bool trans_b{};
};

// Kind 36.
struct LowLevelMaxPool2d {
  TensorIndex input{};
  TensorIndex filter{};
  TensorIndex output{};
  // This and the two original shapes below are held by value, so reading them takes no lookup in
  // the tensor map.
  LabeledShape original_filter_shape{};
  PadPair horizontal_padding{};
  HeightWidth stride{};
  HeightWidth dilation{};
  LabeledShape original_input_shape{};
  LabeledShape original_output_shape{};
  Clipping clipping{};
};

// Kind 37.
struct AnnotateBias {
  TensorIndex input{};
  TensorIndex output{};
  // The scales are double. Passing them through float would change them: 0.1 has a different
  // nearest value in each type.
  double input_scale{};
  double output_scale{};
  // A list, where input and output have one scale each. It starts empty, and nothing in the record
  // ties its length to a tensor's shape.
  std::vector<double> filter_scales{};
};

// Kind 38.
struct TableLookup {
  TensorIndex input{};
  TensorIndex table{};
  TensorIndex output{};
};

// Kind 39.
struct LowLevelTableLookup {
  TensorIndex input{};
  TensorIndex table{};
  TensorIndex output{};
  // Unset and 0 are different states, so test for presence before reading the number.
  std::optional<std::uint64_t> table_duplications{};
};

// Kind 40.
struct QuantizedSoftmax {
  TensorIndex input{};
  TensorIndex table{};
  TensorIndex output{};
};

// Kind 41.
struct LowerTable {
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 42.
struct LowLevelSoftmax {
  // Seven neighbouring fields share one type, so swapping two of them in a positional initialiser
  // still compiles.
  TensorIndex input{};
  TensorIndex table{};
  TensorIndex lookup_values{};
  TensorIndex max_bitmap{};
  TensorIndex scratchpad{};
  // A tensor index like its neighbours, not a count, in spite of the name.
  TensorIndex num_dummy{};
  TensorIndex output{};
  LabeledShape original_input_shape{};
};

// Kind 43.
struct Broadcast {
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 44.
struct LowLevelBroadcast {
  TensorIndex input{};
  TensorIndex output{};
  // `is_identity` compares the two original shapes first. If they differ it answers false without
  // looking up either tensor.
  LabeledShape original_input_shape{};
  LabeledShape original_output_shape{};
};

// Kind 45.
struct Tflite {
  std::vector<TensorIndex> inputs{};
  std::vector<TensorIndex> outputs{};
  TensorIndex model{};
  std::string name{};
  LayoutConversionType layout_conversion_type{};
};

// Kind 46.
struct OnnxRuntime {
  std::vector<TensorIndex> inputs{};
  std::vector<TensorIndex> outputs{};
  // A tensor index held apart from `inputs`, as in Tflite. The two records have the same fields
  // but are separate types, so a change to one does not reach the other.
  TensorIndex model{};
  std::string name{};
  LayoutConversionType layout_conversion_type{};
};

// Kind 47.
struct DepthToSpace {
  TensorIndex input{};
  TensorIndex output{};
  DepthSpaceMode mode{};
};

// Kind 48.
struct LowLevelSlice {
  TensorIndex input{};
  TensorIndex output{};
  // Counted in positions along `axis`, not in bytes. `slice_in_place` multiplies it by the volume
  // of one position: with a volume of 4096 and an axis of 8, offset 3 is 3 * 512 = 1536 bytes.
  std::uint64_t offset{};
  AxisIndex axis{};
};

// Kind 49.
struct LowLevelExpand {
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 50.
struct LowLevelReshape {
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 51.
struct Retype {
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 52.
struct LowLevelRetype {
  // `is_identity` judges this kind by equal addresses, but Retype by equal element types.
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 53.
struct IsaInstruction {
  std::vector<TensorIndex> inputs{};
  TensorIndex output{};
  InstructionBytes instructions{};
};

// Kind 54.
struct Permute {
  TensorIndex input{};
  // {0, 1, 2} leaves the order alone and makes the operator an identity; {0, 2, 1} does not.
  std::vector<std::uint64_t> perm{};
  TensorIndex output{};
};

// Kind 55.
struct Softplus {
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 56.
struct Div {
  TensorIndex lhs{};
  TensorIndex rhs{};
  TensorIndex output{};
};

// Kind 57.
struct ReduceL1 {
  TensorIndex input{};
  TensorIndex output{};
  std::vector<AxisIndex> axes{};
};

// Kind 58.
struct ReduceL2 {
  TensorIndex input{};
  TensorIndex output{};
  std::vector<AxisIndex> axes{};
};

// Kind 59.
struct L1Normalization {
  TensorIndex input{};
  TensorIndex output{};
  // A bare number, where ReduceL1 and ReduceL2 hold a list of `AxisIndex`.
  std::uint64_t axis{};
};

// Kind 60.
struct L2Normalization {
  TensorIndex input{};
  TensorIndex output{};
  std::uint64_t axis{};
};

// Kind 61.
struct LowLevelL2Normalization {
  TensorIndex input{};
  TensorIndex squares{};
  TensorIndex scratchpad{};
  TensorIndex num_dummy{};
  TensorIndex output{};
  LabeledShape original_input_shape{};
};

// Kind 62.
struct Alias {
  std::vector<TensorIndex> inputs{};
  TensorIndex output{};
  std::uint64_t offset{};
  std::vector<std::uint64_t> heights{};
};

// Kind 63.
struct Reheight {
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 64.
struct LowLevelConcatenation {
  // Exactly one input makes this an identity; an empty list does not.
  std::vector<TensorIndex> inputs{};
  TensorIndex output{};
  AxisIndex axis{};
};

// Kind 65.
struct Move {
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 66.
struct ImageToColumn {
  TensorIndex input{};
  TensorIndex output{};
  // The filter is present only as a shape; there is no filter tensor among the operands.
  LabeledShape filter_shape{};
  Padding padding{};
  HeightWidth stride{};
  HeightWidth dilation{};
};

// Kind 67.
struct ArgMax {
  TensorIndex input{};
  TensorIndex output{};
  std::uint64_t axis{};
  bool select_last_index{};
};

// Kind 68.
struct Bridge {
  // Bridge and Noop count as identities unconditionally, even if input and output differ in shape
  // or address.
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 69.
struct Noop {
  TensorIndex input{};
  TensorIndex output{};
};

}  // namespace npu_ir::op

// These lines stand outside the namespace, so each spells its record's name in full. There is one
// per record above, in kind order; a new record needs its own line.
NPU_CODEC_DECLARE(npu_ir::op::Gemm);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelMaxPool2d);
NPU_CODEC_DECLARE(npu_ir::op::AnnotateBias);
NPU_CODEC_DECLARE(npu_ir::op::TableLookup);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelTableLookup);
NPU_CODEC_DECLARE(npu_ir::op::QuantizedSoftmax);
NPU_CODEC_DECLARE(npu_ir::op::LowerTable);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelSoftmax);
NPU_CODEC_DECLARE(npu_ir::op::Broadcast);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelBroadcast);
NPU_CODEC_DECLARE(npu_ir::op::Tflite);
NPU_CODEC_DECLARE(npu_ir::op::OnnxRuntime);
NPU_CODEC_DECLARE(npu_ir::op::DepthToSpace);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelSlice);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelExpand);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelReshape);
NPU_CODEC_DECLARE(npu_ir::op::Retype);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelRetype);
NPU_CODEC_DECLARE(npu_ir::op::IsaInstruction);
NPU_CODEC_DECLARE(npu_ir::op::Permute);
NPU_CODEC_DECLARE(npu_ir::op::Softplus);
NPU_CODEC_DECLARE(npu_ir::op::Div);
NPU_CODEC_DECLARE(npu_ir::op::ReduceL1);
NPU_CODEC_DECLARE(npu_ir::op::ReduceL2);
NPU_CODEC_DECLARE(npu_ir::op::L1Normalization);
NPU_CODEC_DECLARE(npu_ir::op::L2Normalization);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelL2Normalization);
NPU_CODEC_DECLARE(npu_ir::op::Alias);
NPU_CODEC_DECLARE(npu_ir::op::Reheight);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelConcatenation);
NPU_CODEC_DECLARE(npu_ir::op::Move);
NPU_CODEC_DECLARE(npu_ir::op::ImageToColumn);
NPU_CODEC_DECLARE(npu_ir::op::ArgMax);
NPU_CODEC_DECLARE(npu_ir::op::Bridge);
NPU_CODEC_DECLARE(npu_ir::op::Noop);
