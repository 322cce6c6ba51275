// `OperatorOption`: the kind of an operator with its parameters, one of 139
// kind records (kinds_*.h) held in a variant whose alternative index is the
// kind number, with the kind-name table and the kind-level decoding entry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "npu-ir/src/codec/codec.h"
#include "npu-ir/src/common/operator/kinds_000_034.h"
#include "npu-ir/src/common/operator/kinds_035_069.h"
#include "npu-ir/src/common/operator/kinds_070_104.h"
#include "npu-ir/src/common/operator/kinds_105_138.h"

namespace npu_ir {

inline constexpr std::size_t kOperatorKindCount = 139;

using OperatorOptionVariant = std::variant<
    op::AveragePool2d, op::MaxPool2d, op::Conv2dTranspose, op::Conv2d, op::DepthwiseConv2d,
    op::Softmax, op::Reshape, op::Add, op::LowLevelAdd, op::Mul, op::LowLevelMul, op::Concatenation,
    op::Quantize, op::Dequantize, op::Requantize, op::LowLevelRequantize, op::Sigmoid, op::Slice,
    op::Transpose, op::Pad, op::LowLevelTranspose, op::LowLevelIntraPad, op::LowLevelConv2d,
    op::LowLevelDepthwiseConv2d, op::LowLevelPad, op::LowLevelMask, op::Lower, op::Unlower,
    op::LowerFilter, op::LowerBias, op::Repartition, op::TensorDmaRepartition, op::Mean,
    op::FullyConnected, op::MatMul, op::Gemm, op::LowLevelMaxPool2d, op::AnnotateBias,
    op::TableLookup, op::LowLevelTableLookup, op::QuantizedSoftmax, op::LowerTable,
    op::LowLevelSoftmax, op::Broadcast, op::LowLevelBroadcast, op::Tflite, op::OnnxRuntime,
    op::DepthToSpace, op::LowLevelSlice, op::LowLevelExpand, op::LowLevelReshape, op::Retype,
    op::LowLevelRetype, op::IsaInstruction, op::Permute, op::Softplus, op::Div, op::ReduceL1,
    op::ReduceL2, op::L1Normalization, op::L2Normalization, op::LowLevelL2Normalization, op::Alias,
    op::Reheight, op::LowLevelConcatenation, op::Move, op::ImageToColumn, op::ArgMax, op::Bridge,
    op::Noop, op::LeakyRelu, op::Sum, op::ReduceSum, op::Mlir, op::TopOne, op::ParallelogramCopy,
    op::ParallelogramSlice, op::LayerNormalization, op::Gather, op::Pow, op::Sub, op::LowLevelSub,
    op::Gelu, op::Not, op::Equal, op::Less, op::Cast, op::And, op::GreaterOrEqual, op::Einsum,
    op::Sin, op::Cos, op::InstanceNormalization, op::ScatterElements, op::Tanh, op::Where,
    op::Resize, op::Conv, op::ConvTranspose, op::TestDynamicCode, op::SpaceToDepth, op::Exp,
    op::Log, op::Erf, op::Elu, op::Sqrt, op::PermuteChannel, op::LowLevelEinsum, op::LowLevelTrim,
    op::GetSumOfExps, op::NormalizeExps, op::LowLevelMax, op::LowLevelPassOps, op::Unpack,
    op::LowLevelTuOps, op::LowLevelLower, op::LowLevelUnlower, op::TensorDmaGather, op::Silu,
    op::BatchNormalization, op::TensorDmaIdentityUsingSramAndScratchPad, op::Coalesce, op::Abs,
    op::TamrelCommand, op::CorvantaCommand, op::CorvantaCommandSpec, op::SubGraph,
    op::LowLevelTuContraction, op::Primitive, op::AlignedRepartition, op::Aten,
    op::LowLevelTranspose2, op::LowLevelLayerNormalization, op::BcqConv, op::LowLevelSoftmax2,
    op::Bf16Activation, op::LowLevelBf16Activation, op::BcqLinear, op::VirtualTensorUnit>;

// Alternative I is kind number I. Copies are deep (a nested operator, graph
// or command is copied with its holder); the special members are defined
// out of line so that users do not instantiate the 139-way variant.
struct OperatorOption : OperatorOptionVariant {
  using variant::variant;
  OperatorOption();
  OperatorOption(const OperatorOption&);
  OperatorOption(OperatorOption&&) noexcept;
  OperatorOption& operator=(const OperatorOption&);
  OperatorOption& operator=(OperatorOption&&) noexcept;
  ~OperatorOption();

  // The kind number, 0 to 138.
  std::uint32_t kind() const { return static_cast<std::uint32_t>(index()); }
  // The kind's name, e.g. "CorvantaCommand" for kind 124.
  std::string_view name() const;

  // The kind's output range, for the kinds that have one (the pooling,
  // convolution, requantisation, mean and fully-connected kinds); null for
  // every other kind.
  const npu_ir_common::Clipping* clipping() const;
  // Kind tests.
  bool is_alias() const { return index() == 62; }
  bool is_coalesce() const { return index() == 121; }
  bool is_corvanta_command() const { return index() == 124; }

  const OperatorOptionVariant& as_variant() const { return *this; }
  OperatorOptionVariant& as_variant() { return *this; }
};

// Field by field, floats as numbers, nested records by value.
bool operator==(const OperatorOption& a, const OperatorOption& b);

// The name of kind `kind` (below kOperatorKindCount).
std::string_view operator_kind_name(std::uint32_t kind);
// The number of fields of kind `kind` (below kOperatorKindCount).
std::size_t operator_kind_field_count(std::uint32_t kind);

// Decodes the fields of kind `kind` (below kOperatorKindCount) from the
// reader, expecting `field_count` of them. A count that does not cover every
// field of the kind fails, after reading the fields it covers, with the
// invalid-length error "struct variant OperatorOption::<Kind> with <n>
// elements". The whole-operator decoding always passes the kind's own count.
[[nodiscard]] codec::DecodeResult<OperatorOption> decode_operator_kind_fields(
    std::uint32_t kind, codec::Reader& r, std::size_t field_count);

}  // namespace npu_ir

// The kind number as a 4-byte index, then the kind's fields.
NPU_CODEC_DECLARE(npu_ir::OperatorOption);
