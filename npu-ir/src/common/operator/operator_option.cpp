// The operator codec: the 4-byte kind number, then the kind's fields through
// the kind tables of the kind codec files; the kind-name table; the moves and
// destruction of the 139-way variant, instantiated here once (its copies have
// files of their own).
#include "npu-ir/src/common/operator/operator_option.h"

#include <array>
#include <concepts>
#include <utility>

#include "npu-ir/src/common/operator/kind_codec.h"

namespace npu_ir {

namespace {

// Generated table: the name of each operator kind, by kind number.
inline constexpr std::array<std::string_view, kOperatorKindCount> kOperatorKindNames = {
    "AveragePool2d",
    "MaxPool2d",
    "Conv2dTranspose",
    "Conv2d",
    "DepthwiseConv2d",
    "Softmax",
    "Reshape",
    "Add",
    "LowLevelAdd",
    "Mul",
    "LowLevelMul",
    "Concatenation",
    "Quantize",
    "Dequantize",
    "Requantize",
    "LowLevelRequantize",
    "Sigmoid",
    "Slice",
    "Transpose",
    "Pad",
    "LowLevelTranspose",
    "LowLevelIntraPad",
    "LowLevelConv2d",
    "LowLevelDepthwiseConv2d",
    "LowLevelPad",
    "LowLevelMask",
    "Lower",
    "Unlower",
    "LowerFilter",
    "LowerBias",
    "Repartition",
    "TensorDmaRepartition",
    "Mean",
    "FullyConnected",
    "MatMul",
    "Gemm",
    "LowLevelMaxPool2d",
    "AnnotateBias",
    "TableLookup",
    "LowLevelTableLookup",
    "QuantizedSoftmax",
    "LowerTable",
    "LowLevelSoftmax",
    "Broadcast",
    "LowLevelBroadcast",
    "Tflite",
    "OnnxRuntime",
    "DepthToSpace",
    "LowLevelSlice",
    "LowLevelExpand",
    "LowLevelReshape",
    "Retype",
    "LowLevelRetype",
    "IsaInstruction",
    "Permute",
    "Softplus",
    "Div",
    "ReduceL1",
    "ReduceL2",
    "L1Normalization",
    "L2Normalization",
    "LowLevelL2Normalization",
    "Alias",
    "Reheight",
    "LowLevelConcatenation",
    "Move",
    "ImageToColumn",
    "ArgMax",
    "Bridge",
    "Noop",
    "LeakyRelu",
    "Sum",
    "ReduceSum",
    "Mlir",
    "TopOne",
    "ParallelogramCopy",
    "ParallelogramSlice",
    "LayerNormalization",
    "Gather",
    "Pow",
    "Sub",
    "LowLevelSub",
    "Gelu",
    "Not",
    "Equal",
    "Less",
    "Cast",
    "And",
    "GreaterOrEqual",
    "Einsum",
    "Sin",
    "Cos",
    "InstanceNormalization",
    "ScatterElements",
    "Tanh",
    "Where",
    "Resize",
    "Conv",
    "ConvTranspose",
    "TestDynamicCode",
    "SpaceToDepth",
    "Exp",
    "Log",
    "Erf",
    "Elu",
    "Sqrt",
    "PermuteChannel",
    "LowLevelEinsum",
    "LowLevelTrim",
    "GetSumOfExps",
    "NormalizeExps",
    "LowLevelMax",
    "LowLevelPassOps",
    "Unpack",
    "LowLevelTuOps",
    "LowLevelLower",
    "LowLevelUnlower",
    "TensorDmaGather",
    "Silu",
    "BatchNormalization",
    "TensorDmaIdentityUsingSramAndScratchPad",
    "Coalesce",
    "Abs",
    "TamrelCommand",
    "CorvantaCommand",
    "CorvantaCommandSpec",
    "SubGraph",
    "LowLevelTuContraction",
    "Primitive",
    "AlignedRepartition",
    "Aten",
    "LowLevelTranspose2",
    "LowLevelLayerNormalization",
    "BcqConv",
    "LowLevelSoftmax2",
    "Bf16Activation",
    "LowLevelBf16Activation",
    "BcqLinear",
    "VirtualTensorUnit",
};

const op::detail::KindCodec& kind_entry(std::uint32_t kind) {
  NPU_ENSURE(kind < kOperatorKindCount, "operator kind out of range");
  if (kind < 24) return op::detail::kKindCodecs000[kind];
  if (kind < 47) return op::detail::kKindCodecs024[kind - 24];
  if (kind < 70) return op::detail::kKindCodecs047[kind - 47];
  if (kind < 93) return op::detail::kKindCodecs070[kind - 70];
  if (kind < 116) return op::detail::kKindCodecs093[kind - 93];
  return op::detail::kKindCodecs116[kind - 116];
}

// The variant is never valueless here: every alternative's move is noexcept
// or copies before it destroys; a valueless one would have no kind to encode.
std::uint32_t checked_kind(const OperatorOption& v) {
  NPU_ENSURE(!v.valueless_by_exception(), "operator option without a kind");
  return v.kind();
}

template <std::size_t I>
const npu_ir_common::Clipping* clipping_of(const OperatorOption& v) {
  using K = std::variant_alternative_t<I, OperatorOptionVariant>;
  if constexpr (requires(const K& k) {
                  { k.clipping } -> std::same_as<const npu_ir_common::Clipping&>;
                }) {
    return &std::get<I>(v.as_variant()).clipping;
  } else {
    return nullptr;
  }
}

}  // namespace

OperatorOption::OperatorOption() = default;
OperatorOption::OperatorOption(OperatorOption&&) noexcept = default;
OperatorOption& OperatorOption::operator=(OperatorOption&&) noexcept = default;
OperatorOption::~OperatorOption() = default;

std::string_view OperatorOption::name() const {
  return kOperatorKindNames[checked_kind(*this)];
}

const npu_ir_common::Clipping* OperatorOption::clipping() const {
  static constexpr auto table = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<const npu_ir_common::Clipping* (*)(const OperatorOption&),
                      kOperatorKindCount>{&clipping_of<I>...};
  }
  (std::make_index_sequence<kOperatorKindCount>{});
  return table[checked_kind(*this)](*this);
}

bool operator==(const OperatorOption& a, const OperatorOption& b) {
  return codec::equal(a, b);
}

std::string_view operator_kind_name(std::uint32_t kind) {
  NPU_ENSURE(kind < kOperatorKindCount, "operator kind out of range");
  return kOperatorKindNames[kind];
}

std::size_t operator_kind_field_count(std::uint32_t kind) {
  return kind_entry(kind).field_count;
}

codec::DecodeResult<OperatorOption> decode_operator_kind_fields(std::uint32_t kind,
                                                                codec::Reader& r,
                                                                std::size_t field_count) {
  return kind_entry(kind).read(r, field_count);
}

}  // namespace npu_ir

namespace oo = npu_ir;

npu_ir::codec::DecodeResult<oo::OperatorOption> npu_ir::codec::Codec<oo::OperatorOption>::read(
    Reader& r) {
  // A kind may hold another operator (CorvantaCommandSpec): each level takes
  // one step of the reader's depth budget.
  TRY(r.enter());
  Nested nested(r);
  const std::uint32_t kind = TRY(r.read_variant_index(oo::kOperatorKindCount));
  const auto& entry = oo::kind_entry(kind);
  return entry.read(r, entry.field_count);
}

void npu_ir::codec::Codec<oo::OperatorOption>::write(Writer& w, const oo::OperatorOption& v) {
  const std::uint32_t kind = oo::checked_kind(v);
  w.put_variant_index(kind);
  oo::kind_entry(kind).write(w, v);
}

void npu_ir::codec::Codec<oo::OperatorOption>::debug(npu_utils::Formatter& f,
                                                     const oo::OperatorOption& v) {
  oo::kind_entry(oo::checked_kind(v)).debug(f, v);
}

bool npu_ir::codec::Codec<oo::OperatorOption>::equal(const oo::OperatorOption& a,
                                                     const oo::OperatorOption& b) {
  const std::uint32_t kind = oo::checked_kind(a);
  return kind == oo::checked_kind(b) && oo::kind_entry(kind).equal(a, b);
}
