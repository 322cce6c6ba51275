// Operator kinds 70 to 104: one record per kind, its fields in declaration
// order, which is also their order on the wire and in printed forms.
#pragma once

#include "npu-ir/src/common/operator/operator_params.h"

namespace npu_ir::op {

// Kind 70.
struct LeakyRelu {
  TensorIndex input{};
  TensorIndex output{};
  // Double here but float in Elu, kind 104. Moving a value between them can change it: 0.01
  // becomes about 0.0099999998 in float.
  double alpha{};
};

// Kind 71.
struct Sum {
  // A list, so one record takes any number of inputs; the type itself does not rule out an empty
  // one.
  std::vector<TensorIndex> inputs{};
  TensorIndex output{};
};

// Kind 72.
struct ReduceSum {
  TensorIndex input{};
  TensorIndex output{};
  std::vector<AxisIndex> axes{};
};

// Kind 73.
struct Mlir {
  std::vector<TensorIndex> inputs{};
  std::vector<TensorIndex> outputs{};
  // The text is held in the record itself, whereas Tflite and OnnxRuntime refer to their `model`
  // by tensor index.
  std::string mlir{};
  std::string name{};
  bool output_is_returned{};
};

// Kind 74.
struct TopOne {
  TensorIndex input{};
  TensorIndex output{};
  // The only shape in the record. Apart from it, the fields are those of ArgMax, kind 67, in the
  // same order.
  LabeledShape original_shape{};
  std::uint64_t axis{};
  bool select_last_index{};
};

// Kind 75.
struct ParallelogramCopy {
  TensorIndex input{};
  TensorIndex output{};
  std::uint64_t valid_slice_height{};
};

// Kind 76.
struct ParallelogramSlice {
  TensorIndex input{};
  // The scratchpad is a tensor index placed between input and output, so the output is the third
  // field here and not the second.
  TensorIndex scratchpad{};
  TensorIndex output{};
  bool is_upward{};
};

// Kind 77.
struct LayerNormalization {
  TensorIndex input{};
  TensorIndex scale{};
  TensorIndex bias{};
  TensorIndex output{};
  std::uint64_t axis{};
  // Starts at 0, not at the ONNX default of 1e-05, so an importer has to write the value even
  // where a model leaves the attribute out.
  float epsilon{};
};

// Kind 78.
struct Gather {
  TensorIndex input{};
  // The indices are themselves a tensor, so the record alone does not tell which positions are
  // picked; only the axis is stored here.
  TensorIndex indices{};
  TensorIndex output{};
  std::uint64_t axis{};
};

// Kind 79.
struct Pow {
  TensorIndex base{};
  TensorIndex power{};
  TensorIndex output{};
};

// Kind 80.
struct Sub {
  // Operand order matters: 5 - 3 is 2, but 3 - 5 is -2. Both fields have the same type, so the
  // compiler does not notice a swap.
  TensorIndex lhs{};
  TensorIndex rhs{};
  TensorIndex output{};
};

// Kind 81.
struct LowLevelSub {
  TensorIndex lhs{};
  TensorIndex rhs{};
  TensorIndex output{};
  // Each operand keeps its own original shape, so the two sides may differ from each other and
  // from the output.
  LabeledShape original_lhs_shape{};
  LabeledShape original_rhs_shape{};
  LabeledShape original_output_shape{};
};

// Kind 82.
struct Gelu {
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 83.
struct Not {
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 84.
struct Equal {
  TensorIndex lhs{};
  TensorIndex rhs{};
  TensorIndex output{};
};

// Kind 85.
struct Less {
  TensorIndex lhs{};
  TensorIndex rhs{};
  TensorIndex output{};
};

// Kind 86.
struct Cast {
  // There is no field for the target type. Element types are properties of the tensors that the
  // two indexes name.
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 87.
struct And {
  TensorIndex lhs{};
  TensorIndex rhs{};
  TensorIndex output{};
};

// Kind 88.
struct GreaterOrEqual {
  TensorIndex lhs{};
  TensorIndex rhs{};
  TensorIndex output{};
};

// Kind 89.
struct Einsum {
  std::vector<TensorIndex> inputs{};
  TensorIndex output{};
  std::vector<std::string> input_equations{};
  std::string output_equation{};
  // Whether there is a bias is read from this optional. `bias_equation` is a plain string that
  // exists either way.
  std::optional<TensorIndex> bias_opt{};
  std::string bias_equation{};
};

// Kind 90.
struct Sin {
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 91.
struct Cos {
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 92.
struct InstanceNormalization {
  TensorIndex input{};
  TensorIndex scale{};
  TensorIndex bias{};
  TensorIndex output{};
  float epsilon{};
};

// Kind 93.
struct ScatterElements {
  TensorIndex input{};
  TensorIndex indices{};
  TensorIndex updates{};
  TensorIndex output{};
  std::uint64_t axis{};
  ScatterReduction reduction_type{};
};

// Kind 94.
struct Tanh {
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 95.
struct Where {
  TensorIndex condition{};
  TensorIndex lhs{};
  TensorIndex rhs{};
  TensorIndex output{};
};

// Kind 96.
struct Resize {
  TensorIndex input{};
  // `roi` and `scales` are plain numbers in the record, while ONNX passes them to Resize as input
  // tensors. An importer therefore needs their values when it builds the record.
  std::vector<float> roi{};
  std::vector<float> scales{};
  TensorIndex output{};
  CoordinateTransformationMode coordinate_transformation_mode{};
  // Starts at 0, where the ONNX attribute defaults to -0.75, so an omitted attribute has to be
  // filled in by the importer.
  float cubic_coeff_a{};
  bool exclude_outside{};
  float extrapolation_value{};
  ResizeMode mode{};
  NearestMode nearest_mode{};
};

// Kind 97.
struct Conv {
  TensorIndex input{};
  TensorIndex filter{};
  TensorIndex bias{};
  TensorIndex output{};
  // Padding, stride and dilation are lists, so the number of spatial axes is not fixed by the
  // type, unlike the `HeightWidth` fields of LowLevelMaxPool2d.
  std::vector<GeneralPadding> general_padding{};
  std::vector<std::uint64_t> general_stride{};
  std::vector<std::uint64_t> general_dilation{};
  Clipping clipping{};
  // Starts at 0. An ordinary ungrouped convolution has one group, so its builder has to set 1.
  std::uint64_t groups{};
};

// Kind 98.
struct ConvTranspose {
  // The fields and their order match Conv, but the types are unrelated. A field added to one has
  // to be added to the other separately.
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

// Kind 99.
struct TestDynamicCode {
  TensorIndex input{};
  TensorIndex code{};
  std::uint64_t degree{};
  // Only 32 bits wide, unlike `degree`. Plain assignment of a larger number keeps the low 32 bits:
  // 0x100000010 becomes 0x10.
  std::uint32_t target_address{};
  TensorIndex output{};
};

// Kind 100.
struct SpaceToDepth {
  TensorIndex input{};
  TensorIndex output{};
  // The mode type is shared with DepthToSpace, kind 47, so a change to it affects both kinds.
  DepthSpaceMode mode{};
};

// Kind 101.
struct Exp {
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 102.
struct Log {
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 103.
struct Erf {
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 104.
struct Elu {
  TensorIndex input{};
  TensorIndex output{};
  float alpha{};
};

}  // namespace npu_ir::op

// One line per record above, in kind order, from 70 to 104. They follow the closing brace of the
// namespace because they use fully qualified names.
NPU_CODEC_DECLARE(npu_ir::op::LeakyRelu);
NPU_CODEC_DECLARE(npu_ir::op::Sum);
NPU_CODEC_DECLARE(npu_ir::op::ReduceSum);
NPU_CODEC_DECLARE(npu_ir::op::Mlir);
NPU_CODEC_DECLARE(npu_ir::op::TopOne);
NPU_CODEC_DECLARE(npu_ir::op::ParallelogramCopy);
NPU_CODEC_DECLARE(npu_ir::op::ParallelogramSlice);
NPU_CODEC_DECLARE(npu_ir::op::LayerNormalization);
NPU_CODEC_DECLARE(npu_ir::op::Gather);
NPU_CODEC_DECLARE(npu_ir::op::Pow);
NPU_CODEC_DECLARE(npu_ir::op::Sub);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelSub);
NPU_CODEC_DECLARE(npu_ir::op::Gelu);
NPU_CODEC_DECLARE(npu_ir::op::Not);
NPU_CODEC_DECLARE(npu_ir::op::Equal);
NPU_CODEC_DECLARE(npu_ir::op::Less);
NPU_CODEC_DECLARE(npu_ir::op::Cast);
NPU_CODEC_DECLARE(npu_ir::op::And);
NPU_CODEC_DECLARE(npu_ir::op::GreaterOrEqual);
NPU_CODEC_DECLARE(npu_ir::op::Einsum);
NPU_CODEC_DECLARE(npu_ir::op::Sin);
NPU_CODEC_DECLARE(npu_ir::op::Cos);
NPU_CODEC_DECLARE(npu_ir::op::InstanceNormalization);
NPU_CODEC_DECLARE(npu_ir::op::ScatterElements);
NPU_CODEC_DECLARE(npu_ir::op::Tanh);
NPU_CODEC_DECLARE(npu_ir::op::Where);
NPU_CODEC_DECLARE(npu_ir::op::Resize);
NPU_CODEC_DECLARE(npu_ir::op::Conv);
NPU_CODEC_DECLARE(npu_ir::op::ConvTranspose);
NPU_CODEC_DECLARE(npu_ir::op::TestDynamicCode);
NPU_CODEC_DECLARE(npu_ir::op::SpaceToDepth);
NPU_CODEC_DECLARE(npu_ir::op::Exp);
NPU_CODEC_DECLARE(npu_ir::op::Log);
NPU_CODEC_DECLARE(npu_ir::op::Erf);
NPU_CODEC_DECLARE(npu_ir::op::Elu);
