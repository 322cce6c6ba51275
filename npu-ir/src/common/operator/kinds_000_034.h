// Operator kinds 0 to 34: one record per kind, its fields in declaration
// order, which is also their order on the wire and in printed forms.
#pragma once

#include "npu-ir/src/common/operator/operator_params.h"

namespace npu_ir::op {

// Kind 0.
struct AveragePool2d {
  // Default-built records have every field value-initialized. Fields can be set by position, and
  // as many neighbours share a type, a swapped pair such as input and output compiles without
  // complaint.
  TensorIndex input{};
  TensorIndex output{};
  Padding padding{};
  // stride comes before kernel and both are HeightWidth, so a positional initializer must keep
  // this order: a 3x3 kernel with stride 2 gives the stride first.
  HeightWidth stride{};
  HeightWidth kernel{};
  // Here clipping precedes dilation, while the 2d convolution records put dilation first.
  Clipping clipping{};
  HeightWidth dilation{};
};

// Kind 1.
struct MaxPool2d {
  TensorIndex input{};
  TensorIndex output{};
  Padding padding{};
  HeightWidth stride{};
  HeightWidth kernel{};
  Clipping clipping{};
  HeightWidth dilation{};
  // Found only in the max pool; AveragePool2d has the same fields up to this one.
  PadValue pad_value{};
};

// Kind 2.
struct Conv2dTranspose {
  TensorIndex input{};
  TensorIndex filter{};
  // A plain TensorIndex and not an optional, so the record has no separate state for a missing
  // bias.
  TensorIndex bias{};
  TensorIndex output{};
  Padding padding{};
  HeightWidth stride{};
  HeightWidth dilation{};
  Clipping clipping{};
  // Starts at 0, not 1, so a default-built record does not describe a single group.
  std::uint64_t groups{};
};

// Kind 3.
struct Conv2d {
  TensorIndex input{};
  TensorIndex filter{};
  TensorIndex bias{};
  TensorIndex output{};
  // The fields match Conv2dTranspose one for one, yet the types are distinct and do not convert
  // into each other.
  Padding padding{};
  HeightWidth stride{};
  HeightWidth dilation{};
  Clipping clipping{};
  std::uint64_t groups{};
};

// Kind 4.
struct DepthwiseConv2d {
  TensorIndex input{};
  TensorIndex filter{};
  TensorIndex bias{};
  TensorIndex output{};
  Padding padding{};
  HeightWidth stride{};
  HeightWidth dilation{};
  // The record ends here without the groups field that Conv2d has.
  Clipping clipping{};
};

// Kind 5.
struct Softmax {
  TensorIndex input{};
  TensorIndex output{};
  // Starts at 0. In the usual definition of softmax a beta of 0 makes every weight equal, for
  // example 0.25 each over four elements, so it has to be set.
  float beta{};
  // An unsigned number, so an axis counted from the end must be resolved first: -1 would turn into
  // 18446744073709551615.
  std::uint64_t axis{};
};

// Kind 6.
struct Reshape {
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 7.
struct Add {
  TensorIndex lhs{};
  TensorIndex rhs{};
  TensorIndex output{};
};

// Kind 8.
struct LowLevelAdd {
  TensorIndex lhs{};
  TensorIndex rhs{};
  TensorIndex output{};
  // The original shapes are stored lhs, rhs, output, the same order as the three tensors above
  // them.
  LabeledShape original_lhs_shape{};
  LabeledShape original_rhs_shape{};
  LabeledShape original_output_shape{};
};

// Kind 9.
struct Mul {
  TensorIndex lhs{};
  TensorIndex rhs{};
  TensorIndex output{};
};

// Kind 10.
struct LowLevelMul {
  TensorIndex lhs{};
  TensorIndex rhs{};
  TensorIndex output{};
  LabeledShape original_lhs_shape{};
  LabeledShape original_rhs_shape{};
  LabeledShape original_output_shape{};
};

// Kind 11.
struct Concatenation {
  // The order of the vector is the order of the operands. It can hold the same tensor twice, and
  // it is empty by default.
  std::vector<TensorIndex> inputs{};
  TensorIndex output{};
  AxisIndex axis{};
};

// Kind 12.
struct Quantize {
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 13.
struct Dequantize {
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 14.
struct Requantize {
  TensorIndex input{};
  TensorIndex output{};
  // Requantize and LowLevelRequantize carry a clipping, whereas Quantize and Dequantize hold just
  // their two tensors.
  Clipping clipping{};
};

// Kind 15.
struct LowLevelRequantize {
  TensorIndex input{};
  TensorIndex output{};
  Clipping clipping{};
};

// Kind 16.
struct Sigmoid {
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 17.
struct Slice {
  TensorIndex input{};
  TensorIndex output{};
  std::vector<std::uint64_t> offset{};
  // Signed, so a negative step can be stored, while offset cannot be negative. The two vectors are
  // separate, and nothing in the struct keeps their lengths equal.
  std::vector<std::int64_t> steps{};
};

// Kind 18.
struct Transpose {
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 19.
struct Pad {
  TensorIndex input{};
  TensorIndex output{};
  std::vector<PadPair> pad{};
  // One value for the whole record, while pad can hold several pairs.
  PadValue value{};
};

// Kind 20.
struct LowLevelTranspose {
  TensorIndex input{};
  TensorIndex output{};
  BroadcastType broadcast_type{};
  // Each entry names an Axis and two unsigned numbers, and the input and output slices may differ
  // in length.
  std::vector<std::tuple<Axis, std::tuple<std::uint64_t, std::uint64_t>>> input_slice{};
  std::vector<std::tuple<Axis, std::tuple<std::uint64_t, std::uint64_t>>> output_slice{};
  std::vector<Axis> broadcast_axes{};
};

// Kind 21.
struct LowLevelIntraPad {
  TensorIndex input{};
  TensorIndex output{};
  // Keyed by AxisTag, where the slices of LowLevelTranspose use Axis.
  std::vector<std::tuple<AxisTag, std::tuple<std::uint64_t, std::uint64_t>>> output_pad{};
};

// Kind 22.
struct LowLevelConv2d {
  TensorIndex input{};
  TensorIndex filter{};
  TensorIndex bias{};
  TensorIndex output{};
  // A single PadPair, where Conv2d has a full Padding; this record has no field for vertical
  // padding.
  PadPair horizontal_padding{};
  HeightWidth stride{};
  HeightWidth dilation{};
  // The four original shapes follow the order of the tensors: input, filter, bias, output. They
  // share a type, so a mix-up compiles.
  LabeledShape original_input_shape{};
  LabeledShape original_filter_shape{};
  LabeledShape original_bias_shape{};
  LabeledShape original_output_shape{};
  Clipping clipping{};
};

// Kind 23.
struct LowLevelDepthwiseConv2d {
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

// Kind 24.
struct LowLevelPad {
  TensorIndex input{};
  TensorIndex output{};
  // Two plain amounts replace the list of pairs in Pad, and there is no field for a fill value.
  std::uint64_t padding_top{};
  std::uint64_t padding_bottom{};
};

// Kind 25.
struct LowLevelMask {
  TensorIndex input{};
  TensorIndex output{};
  // offset comes before size. Both are std::uint64_t, so the compiler does not catch a swap, and
  // both start at 0.
  std::uint64_t offset{};
  std::uint64_t size{};
};

// Kind 26.
struct Lower {
  TensorIndex input{};
  TensorIndex output{};
  AxisOperations operations{};
};

// Kind 27.
struct Unlower {
  TensorIndex input{};
  TensorIndex output{};
  AxisOperations operations{};
};

// Kind 28.
struct LowerFilter {
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 29.
struct LowerBias {
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 30.
struct Repartition {
  TensorIndex input{};
  TensorIndex output{};
  // Extra tensors beside input and output, placed after them in the record.
  TensorIndex scratchpad1{};
  TensorIndex scratchpad2{};
};

// Kind 31.
struct TensorDmaRepartition {
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 32.
struct Mean {
  TensorIndex input{};
  TensorIndex output{};
  // Several axes can be given at once; the list is empty unless it is filled.
  std::vector<AxisIndex> axes{};
  Clipping clipping{};
};

// Kind 33.
struct FullyConnected {
  TensorIndex input{};
  TensorIndex filter{};
  TensorIndex bias{};
  TensorIndex output{};
  Clipping clipping{};
};

// Kind 34.
struct MatMul {
  // The sides share a type but are not interchangeable, as a matrix product depends on the order
  // of its operands.
  TensorIndex lhs{};
  TensorIndex rhs{};
  TensorIndex output{};
};

}  // namespace npu_ir::op

// The declarations stand outside the namespace and so use fully qualified names. They follow the
// order of the structs above, one for each, which makes a missing one easy to spot when a kind is
// added.
NPU_CODEC_DECLARE(npu_ir::op::AveragePool2d);
NPU_CODEC_DECLARE(npu_ir::op::MaxPool2d);
NPU_CODEC_DECLARE(npu_ir::op::Conv2dTranspose);
NPU_CODEC_DECLARE(npu_ir::op::Conv2d);
NPU_CODEC_DECLARE(npu_ir::op::DepthwiseConv2d);
NPU_CODEC_DECLARE(npu_ir::op::Softmax);
NPU_CODEC_DECLARE(npu_ir::op::Reshape);
NPU_CODEC_DECLARE(npu_ir::op::Add);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelAdd);
NPU_CODEC_DECLARE(npu_ir::op::Mul);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelMul);
NPU_CODEC_DECLARE(npu_ir::op::Concatenation);
NPU_CODEC_DECLARE(npu_ir::op::Quantize);
NPU_CODEC_DECLARE(npu_ir::op::Dequantize);
NPU_CODEC_DECLARE(npu_ir::op::Requantize);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelRequantize);
NPU_CODEC_DECLARE(npu_ir::op::Sigmoid);
NPU_CODEC_DECLARE(npu_ir::op::Slice);
NPU_CODEC_DECLARE(npu_ir::op::Transpose);
NPU_CODEC_DECLARE(npu_ir::op::Pad);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelTranspose);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelIntraPad);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelConv2d);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelDepthwiseConv2d);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelPad);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelMask);
NPU_CODEC_DECLARE(npu_ir::op::Lower);
NPU_CODEC_DECLARE(npu_ir::op::Unlower);
NPU_CODEC_DECLARE(npu_ir::op::LowerFilter);
NPU_CODEC_DECLARE(npu_ir::op::LowerBias);
NPU_CODEC_DECLARE(npu_ir::op::Repartition);
NPU_CODEC_DECLARE(npu_ir::op::TensorDmaRepartition);
NPU_CODEC_DECLARE(npu_ir::op::Mean);
NPU_CODEC_DECLARE(npu_ir::op::FullyConnected);
NPU_CODEC_DECLARE(npu_ir::op::MatMul);
