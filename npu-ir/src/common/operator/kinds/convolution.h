// Convolution, pooling and matrix-product kinds: one record per kind (its fields in declaration
// order, which is also their order on the wire and in printed forms) and its kind number.
#pragma once

#include "npu-ir/src/common/operator/operator_params.h"

namespace npu_ir::op {

// Kind 0.
struct AveragePool2d {
  // Identifies the kind by number. The numbers in this file are distinct and rise from record to
  // record, with gaps such as the one from 4 to 22.
  static constexpr std::uint32_t kKind = 0;
  TensorIndex input{};
  TensorIndex output{};
  Padding padding{};
  // Stride, kernel and dilation share one type, so positional initialization can mix them up
  // without a compile error.
  HeightWidth stride{};
  HeightWidth kernel{};
  Clipping clipping{};
  HeightWidth dilation{};
};

// Kind 1.
struct MaxPool2d {
  static constexpr std::uint32_t kKind = 1;
  TensorIndex input{};
  TensorIndex output{};
  Padding padding{};
  HeightWidth stride{};
  HeightWidth kernel{};
  Clipping clipping{};
  HeightWidth dilation{};
  // The only field that AveragePool2d lacks. It stays last, which keeps the fields before it in
  // the same order in both records.
  PadValue pad_value{};
};

// Kind 2.
struct Conv2dTranspose {
  static constexpr std::uint32_t kKind = 2;
  TensorIndex input{};
  TensorIndex filter{};
  // Not optional: the record has no way of its own to say that there is no bias, and the tensor
  // list of the kind always includes this index.
  TensorIndex bias{};
  TensorIndex output{};
  Padding padding{};
  HeightWidth stride{};
  HeightWidth dilation{};
  Clipping clipping{};
  // Starts at 0, not 1, in a default-built record, so code that fills the record has to set it
  // even for an ungrouped convolution.
  std::uint64_t groups{};
};

// Kind 3.
struct Conv2d {
  static constexpr std::uint32_t kKind = 3;
  TensorIndex input{};
  TensorIndex filter{};
  TensorIndex bias{};
  TensorIndex output{};
  Padding padding{};
  HeightWidth stride{};
  HeightWidth dilation{};
  Clipping clipping{};
  std::uint64_t groups{};
};

// Kind 4.
struct DepthwiseConv2d {
  static constexpr std::uint32_t kKind = 4;
  TensorIndex input{};
  TensorIndex filter{};
  TensorIndex bias{};
  TensorIndex output{};
  Padding padding{};
  HeightWidth stride{};
  HeightWidth dilation{};
  Clipping clipping{};
};

// Kind 22.
struct LowLevelConv2d {
  static constexpr std::uint32_t kKind = 22;
  TensorIndex input{};
  TensorIndex filter{};
  TensorIndex bias{};
  TensorIndex output{};
  // One pair only, in place of the Padding used by Conv2d. The record has no field for vertical
  // padding.
  PadPair horizontal_padding{};
  HeightWidth stride{};
  HeightWidth dilation{};
  // This and the next three are shapes stored by value, next to the tensor indices above. They do
  // not change by themselves when an index is replaced.
  LabeledShape original_input_shape{};
  LabeledShape original_filter_shape{};
  LabeledShape original_bias_shape{};
  LabeledShape original_output_shape{};
  Clipping clipping{};
};

// Kind 23.
struct LowLevelDepthwiseConv2d {
  static constexpr std::uint32_t kKind = 23;
  TensorIndex input{};
  TensorIndex filter{};
  TensorIndex bias{};
  TensorIndex output{};
  PadPair horizontal_padding{};
  HeightWidth stride{};
  HeightWidth dilation{};
  LabeledShape original_input_shape{};
  LabeledShape original_filter_shape{};
  LabeledShape original_bias_shape{};
  LabeledShape original_output_shape{};
  Clipping clipping{};
};

// Kind 33.
struct FullyConnected {
  static constexpr std::uint32_t kKind = 33;
  TensorIndex input{};
  TensorIndex filter{};
  TensorIndex bias{};
  TensorIndex output{};
  Clipping clipping{};
};

// Kind 34.
struct MatMul {
  static constexpr std::uint32_t kKind = 34;
  TensorIndex lhs{};
  TensorIndex rhs{};
  TensorIndex output{};
};

// Kind 35.
struct Gemm {
  static constexpr std::uint32_t kKind = 35;
  TensorIndex lhs{};
  TensorIndex rhs{};
  TensorIndex bias{};
  TensorIndex output{};
  // Both factors start at 0, not 1. A default-built record therefore does not stand for a plain
  // matrix product, and both need to be set.
  float alpha{};
  float beta{};
  bool trans_a{};
  bool trans_b{};
};

// Kind 36.
struct LowLevelMaxPool2d {
  static constexpr std::uint32_t kKind = 36;
  TensorIndex input{};
  TensorIndex filter{};
  TensorIndex output{};
  // Declared ahead of the other two original shapes. Moving it next to them would change the
  // encoding.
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
  static constexpr std::uint32_t kKind = 37;
  TensorIndex input{};
  TensorIndex output{};
  double input_scale{};
  double output_scale{};
  // The length is not stored in a separate field, and it may be empty by default.
  std::vector<double> filter_scales{};
};

// Kind 66.
struct ImageToColumn {
  static constexpr std::uint32_t kKind = 66;
  TensorIndex input{};
  TensorIndex output{};
  LabeledShape filter_shape{};
  Padding padding{};
  HeightWidth stride{};
  HeightWidth dilation{};
};

// Kind 89.
struct Einsum {
  static constexpr std::uint32_t kKind = 89;
  // The number of inputs is open. Nothing in the record forces this list and input_equations to
  // have the same length, so code that edits one should keep the other in step.
  std::vector<TensorIndex> inputs{};
  TensorIndex output{};
  std::vector<std::string> input_equations{};
  std::string output_equation{};
  // Empty when there is no bias. It is kept apart from inputs and is not reported among the
  // tensors the kind reads.
  std::optional<TensorIndex> bias_opt{};
  std::string bias_equation{};
};

// Kind 97.
struct Conv {
  static constexpr std::uint32_t kKind = 97;
  TensorIndex input{};
  TensorIndex filter{};
  TensorIndex bias{};
  TensorIndex output{};
  // Padding, stride and dilation are three independent vectors, all empty by default. The record
  // does not enforce equal lengths.
  std::vector<GeneralPadding> general_padding{};
  std::vector<std::uint64_t> general_stride{};
  std::vector<std::uint64_t> general_dilation{};
  Clipping clipping{};
  std::uint64_t groups{};
};

// Kind 98.
struct ConvTranspose {
  static constexpr std::uint32_t kKind = 98;
  TensorIndex input{};
  TensorIndex filter{};
  TensorIndex bias{};
  TensorIndex output{};
  std::vector<GeneralPadding> general_padding{};
  std::vector<std::uint64_t> general_stride{};
  std::vector<std::uint64_t> general_dilation{};
  Clipping clipping{};
  std::uint64_t groups{};
};

// Kind 107.
struct LowLevelEinsum {
  static constexpr std::uint32_t kKind = 107;
  TensorIndex input{};
  TensorIndex filter{};
  TensorIndex output{};
  std::vector<std::string> input_equation{};
  std::vector<std::string> filter_equation{};
  std::vector<std::string> output_equation{};
  // One list each for input, filter and output, matching the order of the equations above.
  std::vector<BroadcastMode> input_broadcast{};
  std::vector<BroadcastMode> filter_broadcast{};
  std::vector<BroadcastMode> output_broadcast{};
};

// Kind 133.
struct BcqConv {
  static constexpr std::uint32_t kKind = 133;
  TensorIndex input{};
  TensorIndex binary_weight{};
  TensorIndex weight{};
  TensorIndex bias{};
  TensorIndex output{};
  // Each element is a pair of plain numbers, unlike the GeneralPadding elements used by Conv, so
  // the two lists cannot be assigned to each other directly.
  std::vector<std::tuple<std::uint64_t, std::uint64_t>> paddings{};
  std::vector<std::uint64_t> strides{};
  std::vector<std::uint64_t> dilations{};
  Clipping clipping{};
  std::uint64_t groups{};
};

// Kind 137.
struct BcqLinear {
  static constexpr std::uint32_t kKind = 137;
  TensorIndex input{};
  TensorIndex binary_weight{};
  TensorIndex weight{};
  TensorIndex bias{};
  TensorIndex output{};
};

}  // namespace npu_ir::op

// Declares the codecs at global scope, after the records are complete. Each line has a matching
// NPU_CODEC_DEFINE in convolution.cpp, so a record added here needs both.
NPU_CODEC_DECLARE(npu_ir::op::AveragePool2d);
NPU_CODEC_DECLARE(npu_ir::op::MaxPool2d);
NPU_CODEC_DECLARE(npu_ir::op::Conv2dTranspose);
NPU_CODEC_DECLARE(npu_ir::op::Conv2d);
NPU_CODEC_DECLARE(npu_ir::op::DepthwiseConv2d);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelConv2d);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelDepthwiseConv2d);
NPU_CODEC_DECLARE(npu_ir::op::FullyConnected);
NPU_CODEC_DECLARE(npu_ir::op::MatMul);
NPU_CODEC_DECLARE(npu_ir::op::Gemm);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelMaxPool2d);
NPU_CODEC_DECLARE(npu_ir::op::AnnotateBias);
NPU_CODEC_DECLARE(npu_ir::op::ImageToColumn);
NPU_CODEC_DECLARE(npu_ir::op::Einsum);
NPU_CODEC_DECLARE(npu_ir::op::Conv);
NPU_CODEC_DECLARE(npu_ir::op::ConvTranspose);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelEinsum);
NPU_CODEC_DECLARE(npu_ir::op::BcqConv);
NPU_CODEC_DECLARE(npu_ir::op::BcqLinear);
