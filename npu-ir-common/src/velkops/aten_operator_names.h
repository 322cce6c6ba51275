// The variant names of the ATen operator set, by variant index, and the type
// of its field-less variants.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "npu-ir-common/src/velkops/named_field.h"

namespace npu_ir_common {

// Binds each operator record to its position in one ordered name table, entirely at compile time.
// A field-less variant is a unit type built from its index, while a record with fields carries its
// name, which a search of the table turns back into the index. A record concept accepts a type
// only if it is marked as an ATen record and its name is found, and the index constant exists only
// for types that pass it. The order of the table is therefore the numbering that the aliases and
// the per-variant tables share.
inline constexpr std::uint32_t kAtenOperatorCount = 136;

struct AtenOperatorNames {
  // Position is the variant index, so inserting or moving an entry renumbers the ones after it,
  // and an alias with a literal index, such as `AtenUnit<27>` for Cos, would then name another
  // operator. A list longer than the count does not compile; a shorter one leaves empty names at
  // the end.
  static constexpr std::array<std::string_view, kAtenOperatorCount> names = {
      "Noop",
      "NativeDropout",
      "Abs",
      "Acos",
      "AddTensor",
      "AddScalar",
      "Arange",
      "ArangeStart",
      "ArangeStartStep",
      "Argmax",
      "Argmin",
      "Acosh",
      "Asinh",
      "Atanh",
      "AsStrided",
      "Asin",
      "Atan",
      "BitwiseNot",
      "LogicalNot",
      "LogicalAnd",
      "LogicalOr",
      "Bmm",
      "Cat",
      "Clamp",
      "ConstantPadNd",
      "Convolution",
      "Copy_",
      "Cos",
      "Cosh",
      "DivTensor",
      "DivScalar",
      "EmbeddingDenseBackward",
      "EmptyMemoryFormat",
      "EmptyStrided",
      "Erf",
      "Exp",
      "Expand",
      "FillScalar",
      "Floor",
      "Full",
      "GridSampler2d",
      "NativeGroupNorm",
      "IndexTensor",
      "Isnan",
      "NativeLayerNorm",
      "Log",
      "LogSoftmax",
      "MaxDim",
      "Amax",
      "MeanDim",
      "MinDim",
      "Amin",
      "Mm",
      "MulTensor",
      "MulScalar",
      "NativeBatchNorm",
      "NativeBatchNormLegitNoStats",
      "Permute",
      "ScalarTensor",
      "Rand",
      "Randn",
      "Reciprocal",
      "Neg",
      "Repeat",
      "Relu",
      "Gelu",
      "Rsqrt",
      "SelectInt",
      "Sigmoid",
      "Sin",
      "Sinh",
      "SliceTensor",
      "SliceScatter",
      "Softmax",
      "SqueezeDim",
      "SqueezeDims",
      "SumDimIntList",
      "Sqrt",
      "Tanh",
      "Flip",
      "Unsqueeze",
      "VarDim",
      "VarMeanCorrection",
      "WhereSelf",
      "Clone",
      "SubTensor",
      "SubScalar",
      "Addmm",
      "ToCopy",
      "LiftFreshCopy",
      "View",
      "ScatterAdd",
      "ScatterReduceTwo",
      "BitwiseAndTensor",
      "BitwiseOrTensor",
      "BitwiseXorTensor",
      "NeScalar",
      "NeTensor",
      "EqScalar",
      "EqTensor",
      "GeScalar",
      "GeTensor",
      "LeScalar",
      "LeTensor",
      "GtScalar",
      "GtTensor",
      "LtScalar",
      "LtTensor",
      "IndexSelect",
      "Nonzero",
      "Gather",
      "Sign",
      "FmodTensor",
      "RemainderTensor",
      "Maximum",
      "Minimum",
      "Topk",
      "PowTensorTensor",
      "PowTensorScalar",
      "Alias",
      "Hardtanh",
      "LeakyRelu",
      "AdaptiveAvgPool2d",
      "AdaptiveAvgPool2dBackward",
      "AvgPool2d",
      "AvgPool2dBackward",
      "MaxPool2dWithIndices",
      "MaxPool2dWithIndicesBackward",
      "MaxPool3dWithIndices",
      "ReflectionPad2d",
      "ReplicationPad2d",
      "ReplicationPad3d",
      "UpsampleBilinear2dVec",
      "UpsampleNearest2dVec",
      "Col2im",
      "Isinf"};
};

template <std::uint32_t Index>
using AtenUnit = UnitVariant<AtenOperatorNames, Index>;

// True for the ATen records with fields (each family header marks its own)
// and for the field-less variants.
template <typename T>
inline constexpr bool kIsAtenRecord = false;
// Deduces the index through the alias, so one specialization covers the unit types of this set. A
// unit type built on another names type does not match.
template <std::uint32_t Index>
inline constexpr bool kIsAtenRecord<AtenUnit<Index>> = true;

// The variant index of the record named `name`.
constexpr std::uint32_t aten_variant_index(std::string_view name) {
  // The match is exact and case-sensitive, and the first hit wins: "Cat" gives 22.
  for (std::uint32_t i = 0; i < kAtenOperatorCount; ++i) {
    if (AtenOperatorNames::names[i] == name) return i;
  }
  // One past the last index means "not found"; `AtenRecord` tests for this value.
  return kAtenOperatorCount;
}

// The records of the ATen operator set, each with its variant index.
template <typename R>
concept AtenRecord = kIsAtenRecord<R> && aten_variant_index(R::name) < kAtenOperatorCount;
// The constraint keeps the not-found value 136 out of this constant: a marked record with a
// misspelled name fails to compile here.
template <AtenRecord R>
inline constexpr std::uint32_t kAtenVariantIndex = aten_variant_index(R::name);

}  // namespace npu_ir_common
