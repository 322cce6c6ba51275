// `AtenOperator`: one PyTorch ATen operator with its non-tensor arguments,
// the payload of the operator kind `Aten`. Its printed forms (display: the
// variant name; debug: the record form) and `tensor_inputs`, the tensor
// indices its own fields refer to.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "npu-ir-common/src/velkops/aten_variants_000_045.h"
#include "npu-ir-common/src/velkops/aten_variants_046_089.h"
#include "npu-ir-common/src/velkops/aten_variants_090_135.h"

namespace npu_ir_common {

// The 136 variants in variant-index order (the order of the binary form).
using AtenOperatorVariant = std::variant<
    aten::Noop, aten::NativeDropout, aten::Abs, aten::Acos, aten::AddTensor, aten::AddScalar,
    aten::Arange, aten::ArangeStart, aten::ArangeStartStep, aten::Argmax, aten::Argmin, aten::Acosh,
    aten::Asinh, aten::Atanh, aten::AsStrided, aten::Asin, aten::Atan, aten::BitwiseNot,
    aten::LogicalNot, aten::LogicalAnd, aten::LogicalOr, aten::Bmm, aten::Cat, aten::Clamp,
    aten::ConstantPadNd, aten::Convolution, aten::Copy_, aten::Cos, aten::Cosh, aten::DivTensor,
    aten::DivScalar, aten::EmbeddingDenseBackward, aten::EmptyMemoryFormat, aten::EmptyStrided,
    aten::Erf, aten::Exp, aten::Expand, aten::FillScalar, aten::Floor, aten::Full,
    aten::GridSampler2d, aten::NativeGroupNorm, aten::IndexTensor, aten::Isnan,
    aten::NativeLayerNorm, aten::Log, aten::LogSoftmax, aten::MaxDim, aten::Amax, aten::MeanDim,
    aten::MinDim, aten::Amin, aten::Mm, aten::MulTensor, aten::MulScalar, aten::NativeBatchNorm,
    aten::NativeBatchNormLegitNoStats, aten::Permute, aten::ScalarTensor, aten::Rand, aten::Randn,
    aten::Reciprocal, aten::Neg, aten::Repeat, aten::Relu, aten::Gelu, aten::Rsqrt, aten::SelectInt,
    aten::Sigmoid, aten::Sin, aten::Sinh, aten::SliceTensor, aten::SliceScatter, aten::Softmax,
    aten::SqueezeDim, aten::SqueezeDims, aten::SumDimIntList, aten::Sqrt, aten::Tanh, aten::Flip,
    aten::Unsqueeze, aten::VarDim, aten::VarMeanCorrection, aten::WhereSelf, aten::Clone,
    aten::SubTensor, aten::SubScalar, aten::Addmm, aten::ToCopy, aten::LiftFreshCopy, aten::View,
    aten::ScatterAdd, aten::ScatterReduceTwo, aten::BitwiseAndTensor, aten::BitwiseOrTensor,
    aten::BitwiseXorTensor, aten::NeScalar, aten::NeTensor, aten::EqScalar, aten::EqTensor,
    aten::GeScalar, aten::GeTensor, aten::LeScalar, aten::LeTensor, aten::GtScalar, aten::GtTensor,
    aten::LtScalar, aten::LtTensor, aten::IndexSelect, aten::Nonzero, aten::Gather, aten::Sign,
    aten::FmodTensor, aten::RemainderTensor, aten::Maximum, aten::Minimum, aten::Topk,
    aten::PowTensorTensor, aten::PowTensorScalar, aten::Alias, aten::Hardtanh, aten::LeakyRelu,
    aten::AdaptiveAvgPool2d, aten::AdaptiveAvgPool2dBackward, aten::AvgPool2d,
    aten::AvgPool2dBackward, aten::MaxPool2dWithIndices, aten::MaxPool2dWithIndicesBackward,
    aten::MaxPool3dWithIndices, aten::ReflectionPad2d, aten::ReplicationPad2d,
    aten::ReplicationPad3d, aten::UpsampleBilinear2dVec, aten::UpsampleNearest2dVec, aten::Col2im,
    aten::Isinf>;

struct AtenOperator : AtenOperatorVariant {
  using variant::variant;

  // Out of line: the 136-alternative variant's members are compiled once.
  AtenOperator();
  AtenOperator(const AtenOperator&);
  AtenOperator(AtenOperator&&) noexcept;
  AtenOperator& operator=(const AtenOperator&);
  AtenOperator& operator=(AtenOperator&&) noexcept;
  ~AtenOperator();

  // The operator holding `value` as variant I. Compiled once, for every I, in
  // aten_operator_value.cpp: readers build operators through it instead of
  // instantiating the variant's constructors again.
  template <std::size_t I>
  static AtenOperator from_alternative(std::variant_alternative_t<I, AtenOperatorVariant>&& value);

  // The variant name, e.g. "Convolution", "Copy_".
  std::string_view name() const;

  // The tensor indices this operator's own fields hold, in field order:
  // the `tensors` of `Cat`; the present ones of `Convolution.bias`, of
  // `weight` and `bias` of the normalisations (and `running_mean`,
  // `running_var` of `NativeBatchNorm`); the present elements of
  // `IndexTensor.indices`. Empty for every other variant. The references
  // live as long as the operator.
  std::vector<std::reference_wrapper<const TensorIndex>> tensor_inputs() const;

  friend bool operator==(const AtenOperator& a, const AtenOperator& b);
};

// "AddTensor { alpha: Int(1) }"; a field-less variant prints its name.
void debug_fmt(npu_utils::Formatter& f, const AtenOperator& op);

}  // namespace npu_ir_common

// The display form: the variant name alone, whatever the fields.
template <>
struct fmt::formatter<npu_ir_common::AtenOperator> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const npu_ir_common::AtenOperator& op, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(op.name(), ctx);
  }
};
