// Element-wise kinds: arithmetic, comparisons, logic and activations: one record per kind (its
// fields in declaration order, which is also their order on the wire and in printed forms) and its
// kind number.
#pragma once

#include "npu-ir/src/common/operator/operator_params.h"

namespace npu_ir::op {

// Kind 7.
struct Add {
  // Static, so the number belongs to the type and takes no room in a record. It identifies the
  // kind, and changing it would break agreement with anything that already uses the old value.
  static constexpr std::uint32_t kKind = 7;
  // Default member initialisers leave the record an aggregate, so it can be filled by position, as
  // in Add{a, b, out}. Reordering members would silently change what such code means.
  TensorIndex lhs{};
  TensorIndex rhs{};
  TensorIndex output{};
};

// Kind 8.
struct LowLevelAdd {
  static constexpr std::uint32_t kKind = 8;
  TensorIndex lhs{};
  TensorIndex rhs{};
  TensorIndex output{};
  // The shapes are stored by value next to the indices, so the record carries them without
  // referring to another tensor.
  LabeledShape original_lhs_shape{};
  LabeledShape original_rhs_shape{};
  LabeledShape original_output_shape{};
};

// Kind 9.
struct Mul {
  static constexpr std::uint32_t kKind = 9;
  TensorIndex lhs{};
  TensorIndex rhs{};
  TensorIndex output{};
};

// Kind 10.
struct LowLevelMul {
  static constexpr std::uint32_t kKind = 10;
  TensorIndex lhs{};
  TensorIndex rhs{};
  TensorIndex output{};
  // Keep these three names equal to those in LowLevelAdd, as both kinds go through the same
  // printing helper.
  LabeledShape original_lhs_shape{};
  LabeledShape original_rhs_shape{};
  LabeledShape original_output_shape{};
};

// Kind 16.
struct Sigmoid {
  // Numbers rise through the file but have gaps, here from 10 to 16, so the next free value cannot
  // be found by adding one to the previous record.
  static constexpr std::uint32_t kKind = 16;
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 55.
struct Softplus {
  static constexpr std::uint32_t kKind = 55;
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 56.
struct Div {
  static constexpr std::uint32_t kKind = 56;
  TensorIndex lhs{};
  TensorIndex rhs{};
  TensorIndex output{};
};

// Kind 70.
struct LeakyRelu {
  static constexpr std::uint32_t kKind = 70;
  TensorIndex input{};
  TensorIndex output{};
  // Double precision, unlike the alpha in Elu. A default-constructed record holds 0.0.
  double alpha{};
};

// Kind 79.
struct Pow {
  static constexpr std::uint32_t kKind = 79;
  // Order matters: base 2 with power 3 gives 8, the reverse gives 9.
  TensorIndex base{};
  TensorIndex power{};
  TensorIndex output{};
};

// Kind 80.
struct Sub {
  static constexpr std::uint32_t kKind = 80;
  // The first operand is the one subtracted from, so lhs and rhs are not interchangeable.
  TensorIndex lhs{};
  TensorIndex rhs{};
  TensorIndex output{};
};

// Kind 81.
struct LowLevelSub {
  static constexpr std::uint32_t kKind = 81;
  TensorIndex lhs{};
  TensorIndex rhs{};
  TensorIndex output{};
  // Same names as in LowLevelAdd, but the printed labels for this kind are spelled out in its own
  // table entry.
  LabeledShape original_lhs_shape{};
  LabeledShape original_rhs_shape{};
  LabeledShape original_output_shape{};
};

// Kind 82.
struct Gelu {
  static constexpr std::uint32_t kKind = 82;
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 83.
struct Not {
  static constexpr std::uint32_t kKind = 83;
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 84.
struct Equal {
  static constexpr std::uint32_t kKind = 84;
  TensorIndex lhs{};
  TensorIndex rhs{};
  TensorIndex output{};
};

// Kind 85.
struct Less {
  static constexpr std::uint32_t kKind = 85;
  TensorIndex lhs{};
  TensorIndex rhs{};
  TensorIndex output{};
};

// Kind 87.
struct And {
  // 86 is not declared in this family, so the sequence jumps from 85 to 87.
  static constexpr std::uint32_t kKind = 87;
  TensorIndex lhs{};
  TensorIndex rhs{};
  TensorIndex output{};
};

// Kind 88.
struct GreaterOrEqual {
  static constexpr std::uint32_t kKind = 88;
  TensorIndex lhs{};
  TensorIndex rhs{};
  TensorIndex output{};
};

// Kind 90.
struct Sin {
  static constexpr std::uint32_t kKind = 90;
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 91.
struct Cos {
  static constexpr std::uint32_t kKind = 91;
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 94.
struct Tanh {
  static constexpr std::uint32_t kKind = 94;
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 95.
struct Where {
  static constexpr std::uint32_t kKind = 95;
  // Declared first, and therefore also first on the wire and in the input list.
  TensorIndex condition{};
  TensorIndex lhs{};
  TensorIndex rhs{};
  TensorIndex output{};
};

// Kind 101.
struct Exp {
  static constexpr std::uint32_t kKind = 101;
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 102.
struct Log {
  static constexpr std::uint32_t kKind = 102;
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 103.
struct Erf {
  static constexpr std::uint32_t kKind = 103;
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 104.
struct Elu {
  static constexpr std::uint32_t kKind = 104;
  TensorIndex input{};
  TensorIndex output{};
  // Single precision. Widening it to match LeakyRelu would change the type that the codec handles
  // for this field.
  float alpha{};
};

// Kind 105.
struct Sqrt {
  static constexpr std::uint32_t kKind = 105;
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 118.
struct Silu {
  static constexpr std::uint32_t kKind = 118;
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 122.
struct Abs {
  static constexpr std::uint32_t kKind = 122;
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 135.
struct Bf16Activation {
  static constexpr std::uint32_t kKind = 135;
  TensorIndex input{};
  TensorIndex output{};
  // Value-initialised, which for an enumeration means the value zero, whether or not an enumerator
  // has it.
  ActivationFunction activation_function{};
};

// Kind 136.
struct LowLevelBf16Activation {
  static constexpr std::uint32_t kKind = 136;
  TensorIndex input{};
  TensorIndex output{};
  ActivationFunction activation_function{};
};

}  // namespace npu_ir::op

// Placed after the namespace is closed, with full names, so that every record is a complete type
// by this point. Each line pairs with one NPU_CODEC_DEFINE in the source file.
NPU_CODEC_DECLARE(npu_ir::op::Add);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelAdd);
NPU_CODEC_DECLARE(npu_ir::op::Mul);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelMul);
NPU_CODEC_DECLARE(npu_ir::op::Sigmoid);
NPU_CODEC_DECLARE(npu_ir::op::Softplus);
NPU_CODEC_DECLARE(npu_ir::op::Div);
NPU_CODEC_DECLARE(npu_ir::op::LeakyRelu);
NPU_CODEC_DECLARE(npu_ir::op::Pow);
NPU_CODEC_DECLARE(npu_ir::op::Sub);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelSub);
NPU_CODEC_DECLARE(npu_ir::op::Gelu);
NPU_CODEC_DECLARE(npu_ir::op::Not);
NPU_CODEC_DECLARE(npu_ir::op::Equal);
NPU_CODEC_DECLARE(npu_ir::op::Less);
NPU_CODEC_DECLARE(npu_ir::op::And);
NPU_CODEC_DECLARE(npu_ir::op::GreaterOrEqual);
NPU_CODEC_DECLARE(npu_ir::op::Sin);
NPU_CODEC_DECLARE(npu_ir::op::Cos);
NPU_CODEC_DECLARE(npu_ir::op::Tanh);
NPU_CODEC_DECLARE(npu_ir::op::Where);
NPU_CODEC_DECLARE(npu_ir::op::Exp);
NPU_CODEC_DECLARE(npu_ir::op::Log);
NPU_CODEC_DECLARE(npu_ir::op::Erf);
NPU_CODEC_DECLARE(npu_ir::op::Elu);
NPU_CODEC_DECLARE(npu_ir::op::Sqrt);
NPU_CODEC_DECLARE(npu_ir::op::Silu);
NPU_CODEC_DECLARE(npu_ir::op::Abs);
NPU_CODEC_DECLARE(npu_ir::op::Bf16Activation);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelBf16Activation);
