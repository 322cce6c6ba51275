// Reduction, softmax and normalisation kinds: one record per kind (its fields in declaration order,
// which is also their order on the wire and in printed forms) and its kind number.
#pragma once

#include "npu-ir/src/common/operator/operator_params.h"

namespace npu_ir::op {

// Kind 5.
struct Softmax {
  // The number belongs to the type, not to an instance, so it takes no room in a record. Numbering
  // is interleaved with other families: 40 and 42 are here while 38, 39 and 41 are table kinds, so
  // a gap in this file does not mean that a number is free.
  static constexpr std::uint32_t kKind = 5;
  TensorIndex input{};
  TensorIndex output{};
  float beta{};
  // Unsigned, so an axis counted from the end has to be converted before it is stored: for rank 4,
  // -1 becomes 3. Left unconverted, -1 would wrap to 18446744073709551615.
  std::uint64_t axis{};
};

// Kind 32.
struct Mean {
  static constexpr std::uint32_t kKind = 32;
  TensorIndex input{};
  TensorIndex output{};
  std::vector<AxisIndex> axes{};
  // Of the reducing records here, only this one carries a clipping; ReduceL1, ReduceL2 and
  // ReduceSum stop at the axes.
  Clipping clipping{};
};

// Kind 40.
struct QuantizedSoftmax {
  static constexpr std::uint32_t kKind = 40;
  TensorIndex input{};
  TensorIndex table{};
  TensorIndex output{};
};

// Kind 42.
struct LowLevelSoftmax {
  static constexpr std::uint32_t kKind = 42;
  // Seven fields of one type follow each other, so a positional initialiser with two of them
  // swapped still compiles. Set them by name where possible.
  TensorIndex input{};
  TensorIndex table{};
  TensorIndex lookup_values{};
  TensorIndex max_bitmap{};
  TensorIndex scratchpad{};
  // A tensor index like its neighbours, not a count held in the record.
  TensorIndex num_dummy{};
  TensorIndex output{};
  LabeledShape original_input_shape{};
};

// Kind 57.
struct ReduceL1 {
  static constexpr std::uint32_t kKind = 57;
  TensorIndex input{};
  TensorIndex output{};
  // ReduceL1, ReduceL2 and ReduceSum have identical fields; only the type and its kind number tell
  // them apart.
  std::vector<AxisIndex> axes{};
};

// Kind 58.
struct ReduceL2 {
  static constexpr std::uint32_t kKind = 58;
  TensorIndex input{};
  TensorIndex output{};
  std::vector<AxisIndex> axes{};
};

// Kind 59.
struct L1Normalization {
  static constexpr std::uint32_t kKind = 59;
  TensorIndex input{};
  TensorIndex output{};
  std::uint64_t axis{};
};

// Kind 60.
struct L2Normalization {
  static constexpr std::uint32_t kKind = 60;
  TensorIndex input{};
  TensorIndex output{};
  std::uint64_t axis{};
};

// Kind 61.
struct LowLevelL2Normalization {
  static constexpr std::uint32_t kKind = 61;
  TensorIndex input{};
  TensorIndex squares{};
  TensorIndex scratchpad{};
  TensorIndex num_dummy{};
  TensorIndex output{};
  // There is no axis field here, unlike in L2Normalization; the record holds this shape instead.
  LabeledShape original_input_shape{};
};

// Kind 67.
struct ArgMax {
  static constexpr std::uint32_t kKind = 67;
  TensorIndex input{};
  TensorIndex output{};
  std::uint64_t axis{};
  // Decides ties, as the ONNX attribute of the same name does: for the values 3, 7, 7, false gives
  // index 1 and true gives index 2.
  bool select_last_index{};
};

// Kind 71.
struct Sum {
  static constexpr std::uint32_t kKind = 71;
  // Takes a list of tensors and no axes, whereas ReduceSum takes one tensor and a list of axes.
  // The record itself does not rule out an empty list.
  std::vector<TensorIndex> inputs{};
  TensorIndex output{};
};

// Kind 72.
struct ReduceSum {
  static constexpr std::uint32_t kKind = 72;
  TensorIndex input{};
  TensorIndex output{};
  std::vector<AxisIndex> axes{};
};

// Kind 74.
struct TopOne {
  static constexpr std::uint32_t kKind = 74;
  TensorIndex input{};
  TensorIndex output{};
  // Sits before the axis, so an initialiser list written for ArgMax does not fit this record.
  LabeledShape original_shape{};
  std::uint64_t axis{};
  bool select_last_index{};
};

// Kind 77.
struct LayerNormalization {
  static constexpr std::uint32_t kKind = 77;
  TensorIndex input{};
  TensorIndex scale{};
  TensorIndex bias{};
  TensorIndex output{};
  std::uint64_t axis{};
  // Starts at zero unless set. In the usual formula it is added to the variance, and a constant
  // slice has variance 0, so a zero here leaves a division by zero.
  float epsilon{};
};

// Kind 92.
struct InstanceNormalization {
  static constexpr std::uint32_t kKind = 92;
  TensorIndex input{};
  TensorIndex scale{};
  TensorIndex bias{};
  TensorIndex output{};
  float epsilon{};
};

// Kind 109.
struct GetSumOfExps {
  static constexpr std::uint32_t kKind = 109;
  TensorIndex input{};
  TensorIndex input_max{};
  TensorIndex output{};
  float beta{};
  std::vector<std::uint64_t> target_axis_indices{};
};

// Kind 110.
struct NormalizeExps {
  static constexpr std::uint32_t kKind = 110;
  TensorIndex input{};
  TensorIndex input_max{};
  // The one field that GetSumOfExps lacks; the others match that record in name and type.
  TensorIndex sum_of_exps{};
  TensorIndex output{};
  float beta{};
  std::vector<std::uint64_t> target_axis_indices{};
};

// Kind 111.
struct LowLevelMax {
  static constexpr std::uint32_t kKind = 111;
  TensorIndex input{};
  TensorIndex output{};
  std::vector<std::uint64_t> target_axis_indices{};
};

// Kind 119.
struct BatchNormalization {
  static constexpr std::uint32_t kKind = 119;
  TensorIndex input{};
  TensorIndex scale{};
  TensorIndex bias{};
  // Mean and variance are tensors named by the record, next to scale and bias;
  // InstanceNormalization has no such fields.
  TensorIndex mean{};
  TensorIndex var{};
  TensorIndex output{};
  float epsilon{};
};

// Kind 132.
struct LowLevelLayerNormalization {
  static constexpr std::uint32_t kKind = 132;
  TensorIndex input{};
  TensorIndex scale{};
  TensorIndex bias{};
  TensorIndex output{};
  TaggedShape original_shape{};
  std::uint64_t original_reduce_start_axis{};
  float epsilon{};
};

// Kind 134.
struct LowLevelSoftmax2 {
  static constexpr std::uint32_t kKind = 134;
  TensorIndex input{};
  TensorIndex output{};
  // A TaggedShape, while LowLevelSoftmax keeps a LabeledShape, so the two records' shapes are
  // declared with different type names.
  TaggedShape original_shape{};
  std::uint64_t original_reduce_axis{};
  // Held in the record itself; LowLevelSoftmax has no beta field.
  float beta{};
};

}  // namespace npu_ir::op

// These lines stand outside the namespace and therefore use fully qualified names. Each record
// above has one, and a new record needs its own.
NPU_CODEC_DECLARE(npu_ir::op::Softmax);
NPU_CODEC_DECLARE(npu_ir::op::Mean);
NPU_CODEC_DECLARE(npu_ir::op::QuantizedSoftmax);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelSoftmax);
NPU_CODEC_DECLARE(npu_ir::op::ReduceL1);
NPU_CODEC_DECLARE(npu_ir::op::ReduceL2);
NPU_CODEC_DECLARE(npu_ir::op::L1Normalization);
NPU_CODEC_DECLARE(npu_ir::op::L2Normalization);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelL2Normalization);
NPU_CODEC_DECLARE(npu_ir::op::ArgMax);
NPU_CODEC_DECLARE(npu_ir::op::Sum);
NPU_CODEC_DECLARE(npu_ir::op::ReduceSum);
NPU_CODEC_DECLARE(npu_ir::op::TopOne);
NPU_CODEC_DECLARE(npu_ir::op::LayerNormalization);
NPU_CODEC_DECLARE(npu_ir::op::InstanceNormalization);
NPU_CODEC_DECLARE(npu_ir::op::GetSumOfExps);
NPU_CODEC_DECLARE(npu_ir::op::NormalizeExps);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelMax);
NPU_CODEC_DECLARE(npu_ir::op::BatchNormalization);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelLayerNormalization);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelSoftmax2);
