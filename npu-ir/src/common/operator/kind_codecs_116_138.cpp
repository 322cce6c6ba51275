// Codecs of operator kinds 116 to 138: each kind's fields in declaration order,
// and the entries of the kind table that the operator codec dispatches on.
#include "npu-ir/src/common/aten/aten_codecs.h"
#include "npu-ir/src/common/operator/kind_codec.h"
#include "npu-ir/src/dfg/graph.h"
#include "npu-ir/src/tu_ops/corvanta/command.h"
#include "npu-ir/src/tu_ops/tamrel/command.h"
#include "npu-ir/src/tu_ops/tu_contraction.h"
#include "npu-ir/src/tu_ops/virtual_tu/virtual_tensor_unit.h"

namespace npu_ir::codec {

template <>
struct Layout<op::LowLevelUnlower> {
  static constexpr std::string_view name = "LowLevelUnlower";
  static constexpr auto fields = std::tuple{field("input", &op::LowLevelUnlower::input),
                                            field("output", &op::LowLevelUnlower::output)};
};
template <>
struct Layout<op::TensorDmaGather> {
  static constexpr std::string_view name = "TensorDmaGather";
  static constexpr auto fields = std::tuple{field("input", &op::TensorDmaGather::input),
                                            field("indices", &op::TensorDmaGather::indices),
                                            field("output", &op::TensorDmaGather::output)};
};
template <>
struct Layout<op::Silu> {
  static constexpr std::string_view name = "Silu";
  static constexpr auto fields =
      std::tuple{field("input", &op::Silu::input), field("output", &op::Silu::output)};
};
template <>
struct Layout<op::BatchNormalization> {
  static constexpr std::string_view name = "BatchNormalization";
  static constexpr auto fields = std::tuple{field("input", &op::BatchNormalization::input),
                                            field("scale", &op::BatchNormalization::scale),
                                            field("bias", &op::BatchNormalization::bias),
                                            field("mean", &op::BatchNormalization::mean),
                                            field("var", &op::BatchNormalization::var),
                                            field("output", &op::BatchNormalization::output),
                                            field("epsilon", &op::BatchNormalization::epsilon)};
};
template <>
struct Layout<op::TensorDmaIdentityUsingSramAndScratchPad> {
  static constexpr std::string_view name = "TensorDmaIdentityUsingSramAndScratchPad";
  static constexpr auto fields =
      std::tuple{field("input", &op::TensorDmaIdentityUsingSramAndScratchPad::input),
                 field("output", &op::TensorDmaIdentityUsingSramAndScratchPad::output)};
};
template <>
struct Layout<op::Coalesce> {
  static constexpr std::string_view name = "Coalesce";
  static constexpr auto fields =
      std::tuple{field("inputs", &op::Coalesce::inputs), field("output", &op::Coalesce::output),
                 field("offset", &op::Coalesce::offset), field("axis", &op::Coalesce::axis)};
};
template <>
struct Layout<op::Abs> {
  static constexpr std::string_view name = "Abs";
  static constexpr auto fields =
      std::tuple{field("input", &op::Abs::input), field("output", &op::Abs::output)};
};
template <>
struct Layout<op::TamrelCommand> {
  static constexpr std::string_view name = "TamrelCommand";
  static constexpr auto fields = std::tuple{
      field("inputs", &op::TamrelCommand::inputs), field("trf", &op::TamrelCommand::trf),
      field("output", &op::TamrelCommand::output), field("inner", &op::TamrelCommand::inner)};
};
template <>
struct Layout<op::CorvantaCommand> {
  static constexpr std::string_view name = "CorvantaCommand";
  static constexpr auto fields =
      std::tuple{field("sram_inputs", &op::CorvantaCommand::sram_inputs),
                 field("trf", &op::CorvantaCommand::trf),
                 field("vrfs", &op::CorvantaCommand::vrfs),
                 field("lookup_table", &op::CorvantaCommand::lookup_table),
                 field("custom_snoop_bitmap", &op::CorvantaCommand::custom_snoop_bitmap),
                 field("vacc", &op::CorvantaCommand::vacc),
                 field("branch_log", &op::CorvantaCommand::branch_log),
                 field("vrf_cache_scratchpad", &op::CorvantaCommand::vrf_cache_scratchpad),
                 field("shared_output", &op::CorvantaCommand::shared_output),
                 field("outputs", &op::CorvantaCommand::outputs),
                 field("inner", &op::CorvantaCommand::inner)};
};
template <>
struct Layout<op::CorvantaCommandSpec> {
  static constexpr std::string_view name = "CorvantaCommandSpec";
  static constexpr auto fields = std::tuple{field("trf_mode", &op::CorvantaCommandSpec::trf_mode),
                                            field("inner", &op::CorvantaCommandSpec::inner)};
};
template <>
struct Layout<op::SubGraph> {
  static constexpr std::string_view name = "SubGraph";
  static constexpr auto fields =
      std::tuple{field("inputs", &op::SubGraph::inputs), field("outputs", &op::SubGraph::outputs),
                 field("inner", &op::SubGraph::inner)};
};
template <>
struct Layout<op::LowLevelTuContraction> {
  static constexpr std::string_view name = "LowLevelTuContraction";
  static constexpr auto fields =
      std::tuple{field("input", &op::LowLevelTuContraction::input),
                 field("filter", &op::LowLevelTuContraction::filter),
                 field("bias_opt", &op::LowLevelTuContraction::bias_opt),
                 field("output", &op::LowLevelTuContraction::output),
                 field("inner", &op::LowLevelTuContraction::inner),
                 field("tail_padding", &op::LowLevelTuContraction::tail_padding),
                 field("slidings", &op::LowLevelTuContraction::slidings)};
};
template <>
struct Layout<op::Primitive> {
  static constexpr std::string_view name = "Primitive";
  static constexpr auto fields =
      std::tuple{field("inputs", &op::Primitive::inputs), field("output", &op::Primitive::output),
                 field("inner", &op::Primitive::inner)};
};
template <>
struct Layout<op::AlignedRepartition> {
  static constexpr std::string_view name = "AlignedRepartition";
  static constexpr auto fields = std::tuple{field("input", &op::AlignedRepartition::input),
                                            field("output", &op::AlignedRepartition::output)};
};
template <>
struct Layout<op::Aten> {
  static constexpr std::string_view name = "Aten";
  static constexpr auto fields =
      std::tuple{field("inputs", &op::Aten::inputs), field("outputs", &op::Aten::outputs),
                 field("inner", &op::Aten::inner)};
};
template <>
struct Layout<op::LowLevelTranspose2> {
  static constexpr std::string_view name = "LowLevelTranspose2";
  static constexpr auto fields =
      std::tuple{field("input", &op::LowLevelTranspose2::input),
                 field("output", &op::LowLevelTranspose2::output),
                 field("input_slice", &op::LowLevelTranspose2::input_slice),
                 field("output_slice", &op::LowLevelTranspose2::output_slice),
                 field("broadcast_axes", &op::LowLevelTranspose2::broadcast_axes)};
};
template <>
struct Layout<op::LowLevelLayerNormalization> {
  static constexpr std::string_view name = "LowLevelLayerNormalization";
  static constexpr auto fields =
      std::tuple{field("input", &op::LowLevelLayerNormalization::input),
                 field("scale", &op::LowLevelLayerNormalization::scale),
                 field("bias", &op::LowLevelLayerNormalization::bias),
                 field("output", &op::LowLevelLayerNormalization::output),
                 field("original_shape", &op::LowLevelLayerNormalization::original_shape),
                 field("original_reduce_start_axis",
                       &op::LowLevelLayerNormalization::original_reduce_start_axis),
                 field("epsilon", &op::LowLevelLayerNormalization::epsilon)};
};
template <>
struct Layout<op::BcqConv> {
  static constexpr std::string_view name = "BcqConv";
  static constexpr auto fields = std::tuple{field("input", &op::BcqConv::input),
                                            field("binary_weight", &op::BcqConv::binary_weight),
                                            field("weight", &op::BcqConv::weight),
                                            field("bias", &op::BcqConv::bias),
                                            field("output", &op::BcqConv::output),
                                            field("paddings", &op::BcqConv::paddings),
                                            field("strides", &op::BcqConv::strides),
                                            field("dilations", &op::BcqConv::dilations),
                                            field("clipping", &op::BcqConv::clipping),
                                            field("groups", &op::BcqConv::groups)};
};
template <>
struct Layout<op::LowLevelSoftmax2> {
  static constexpr std::string_view name = "LowLevelSoftmax2";
  static constexpr auto fields = std::tuple{
      field("input", &op::LowLevelSoftmax2::input), field("output", &op::LowLevelSoftmax2::output),
      field("original_shape", &op::LowLevelSoftmax2::original_shape),
      field("original_reduce_axis", &op::LowLevelSoftmax2::original_reduce_axis),
      field("beta", &op::LowLevelSoftmax2::beta)};
};
template <>
struct Layout<op::Bf16Activation> {
  static constexpr std::string_view name = "Bf16Activation";
  static constexpr auto fields = std::tuple{
      field("input", &op::Bf16Activation::input), field("output", &op::Bf16Activation::output),
      field("activation_function", &op::Bf16Activation::activation_function)};
};
template <>
struct Layout<op::LowLevelBf16Activation> {
  static constexpr std::string_view name = "LowLevelBf16Activation";
  static constexpr auto fields =
      std::tuple{field("input", &op::LowLevelBf16Activation::input),
                 field("output", &op::LowLevelBf16Activation::output),
                 field("activation_function", &op::LowLevelBf16Activation::activation_function)};
};
template <>
struct Layout<op::BcqLinear> {
  static constexpr std::string_view name = "BcqLinear";
  static constexpr auto fields = std::tuple{
      field("input", &op::BcqLinear::input), field("binary_weight", &op::BcqLinear::binary_weight),
      field("weight", &op::BcqLinear::weight), field("bias", &op::BcqLinear::bias),
      field("output", &op::BcqLinear::output)};
};
template <>
struct Layout<op::VirtualTensorUnit> {
  static constexpr std::string_view name = "VirtualTensorUnit";
  static constexpr auto fields = std::tuple{field("inputs", &op::VirtualTensorUnit::inputs),
                                            field("output", &op::VirtualTensorUnit::output),
                                            field("inner", &op::VirtualTensorUnit::inner)};
};

}  // namespace npu_ir::codec

NPU_CODEC_DEFINE(npu_ir::op::LowLevelUnlower)
NPU_CODEC_DEFINE(npu_ir::op::TensorDmaGather)
NPU_CODEC_DEFINE(npu_ir::op::Silu)
NPU_CODEC_DEFINE(npu_ir::op::BatchNormalization)
NPU_CODEC_DEFINE(npu_ir::op::TensorDmaIdentityUsingSramAndScratchPad)
NPU_CODEC_DEFINE(npu_ir::op::Coalesce)
NPU_CODEC_DEFINE(npu_ir::op::Abs)
NPU_CODEC_DEFINE(npu_ir::op::TamrelCommand)
NPU_CODEC_DEFINE(npu_ir::op::CorvantaCommand)
NPU_CODEC_DEFINE(npu_ir::op::CorvantaCommandSpec)
NPU_CODEC_DEFINE(npu_ir::op::SubGraph)
NPU_CODEC_DEFINE(npu_ir::op::LowLevelTuContraction)
NPU_CODEC_DEFINE(npu_ir::op::Primitive)
NPU_CODEC_DEFINE(npu_ir::op::AlignedRepartition)
NPU_CODEC_DEFINE(npu_ir::op::Aten)
NPU_CODEC_DEFINE(npu_ir::op::LowLevelTranspose2)
NPU_CODEC_DEFINE(npu_ir::op::LowLevelLayerNormalization)
NPU_CODEC_DEFINE(npu_ir::op::BcqConv)
NPU_CODEC_DEFINE(npu_ir::op::LowLevelSoftmax2)
NPU_CODEC_DEFINE(npu_ir::op::Bf16Activation)
NPU_CODEC_DEFINE(npu_ir::op::LowLevelBf16Activation)
NPU_CODEC_DEFINE(npu_ir::op::BcqLinear)
NPU_CODEC_DEFINE(npu_ir::op::VirtualTensorUnit)

namespace npu_ir::op::detail {}  // namespace npu_ir::op::detail

npu_ir::op::TamrelCommand::TamrelCommand() = default;
npu_ir::op::TamrelCommand::TamrelCommand(const TamrelCommand&) = default;
npu_ir::op::TamrelCommand::TamrelCommand(TamrelCommand&&) noexcept = default;
npu_ir::op::TamrelCommand& npu_ir::op::TamrelCommand::operator=(const TamrelCommand&) = default;
npu_ir::op::TamrelCommand& npu_ir::op::TamrelCommand::operator=(TamrelCommand&&) noexcept = default;
npu_ir::op::TamrelCommand::~TamrelCommand() = default;

namespace npu_ir::op::detail {}  // namespace npu_ir::op::detail

npu_ir::op::CorvantaCommand::CorvantaCommand() = default;
npu_ir::op::CorvantaCommand::CorvantaCommand(const CorvantaCommand&) = default;
npu_ir::op::CorvantaCommand::CorvantaCommand(CorvantaCommand&&) noexcept = default;
npu_ir::op::CorvantaCommand& npu_ir::op::CorvantaCommand::operator=(const CorvantaCommand&) =
    default;
npu_ir::op::CorvantaCommand& npu_ir::op::CorvantaCommand::operator=(CorvantaCommand&&) noexcept =
    default;
npu_ir::op::CorvantaCommand::~CorvantaCommand() = default;

namespace npu_ir::op::detail {}  // namespace npu_ir::op::detail

npu_ir::op::CorvantaCommandSpec::CorvantaCommandSpec() = default;
npu_ir::op::CorvantaCommandSpec::CorvantaCommandSpec(const CorvantaCommandSpec&) = default;
npu_ir::op::CorvantaCommandSpec::CorvantaCommandSpec(CorvantaCommandSpec&&) noexcept = default;
npu_ir::op::CorvantaCommandSpec& npu_ir::op::CorvantaCommandSpec::operator=(
    const CorvantaCommandSpec&) = default;
npu_ir::op::CorvantaCommandSpec& npu_ir::op::CorvantaCommandSpec::operator=(
    CorvantaCommandSpec&&) noexcept = default;
npu_ir::op::CorvantaCommandSpec::~CorvantaCommandSpec() = default;

namespace npu_ir::op::detail {}  // namespace npu_ir::op::detail

npu_ir::op::SubGraph::SubGraph() = default;
npu_ir::op::SubGraph::SubGraph(const SubGraph&) = default;
npu_ir::op::SubGraph::SubGraph(SubGraph&&) noexcept = default;
npu_ir::op::SubGraph& npu_ir::op::SubGraph::operator=(const SubGraph&) = default;
npu_ir::op::SubGraph& npu_ir::op::SubGraph::operator=(SubGraph&&) noexcept = default;
npu_ir::op::SubGraph::~SubGraph() = default;

namespace npu_ir::op::detail {}  // namespace npu_ir::op::detail

npu_ir::op::LowLevelTuContraction::LowLevelTuContraction() = default;
npu_ir::op::LowLevelTuContraction::LowLevelTuContraction(const LowLevelTuContraction&) = default;
npu_ir::op::LowLevelTuContraction::LowLevelTuContraction(LowLevelTuContraction&&) noexcept =
    default;
npu_ir::op::LowLevelTuContraction& npu_ir::op::LowLevelTuContraction::operator=(
    const LowLevelTuContraction&) = default;
npu_ir::op::LowLevelTuContraction& npu_ir::op::LowLevelTuContraction::operator=(
    LowLevelTuContraction&&) noexcept = default;
npu_ir::op::LowLevelTuContraction::~LowLevelTuContraction() = default;

namespace npu_ir::op::detail {}  // namespace npu_ir::op::detail

npu_ir::op::Primitive::Primitive() = default;
npu_ir::op::Primitive::Primitive(const Primitive&) = default;
npu_ir::op::Primitive::Primitive(Primitive&&) noexcept = default;
npu_ir::op::Primitive& npu_ir::op::Primitive::operator=(const Primitive&) = default;
npu_ir::op::Primitive& npu_ir::op::Primitive::operator=(Primitive&&) noexcept = default;
npu_ir::op::Primitive::~Primitive() = default;

namespace npu_ir::op::detail {}  // namespace npu_ir::op::detail

npu_ir::op::Aten::Aten() = default;
npu_ir::op::Aten::Aten(const Aten&) = default;
npu_ir::op::Aten::Aten(Aten&&) noexcept = default;
npu_ir::op::Aten& npu_ir::op::Aten::operator=(const Aten&) = default;
npu_ir::op::Aten& npu_ir::op::Aten::operator=(Aten&&) noexcept = default;
npu_ir::op::Aten::~Aten() = default;

namespace npu_ir::op::detail {}  // namespace npu_ir::op::detail

npu_ir::op::VirtualTensorUnit::VirtualTensorUnit() = default;
npu_ir::op::VirtualTensorUnit::VirtualTensorUnit(const VirtualTensorUnit&) = default;
npu_ir::op::VirtualTensorUnit::VirtualTensorUnit(VirtualTensorUnit&&) noexcept = default;
npu_ir::op::VirtualTensorUnit& npu_ir::op::VirtualTensorUnit::operator=(const VirtualTensorUnit&) =
    default;
npu_ir::op::VirtualTensorUnit& npu_ir::op::VirtualTensorUnit::operator=(
    VirtualTensorUnit&&) noexcept = default;
npu_ir::op::VirtualTensorUnit::~VirtualTensorUnit() = default;

namespace npu_ir::op::detail {

const std::array<KindCodec, 23> kKindCodecs116 = {
    kind_codec<LowLevelUnlower, 116>(),
    kind_codec<TensorDmaGather, 117>(),
    kind_codec<Silu, 118>(),
    kind_codec<BatchNormalization, 119>(),
    kind_codec<TensorDmaIdentityUsingSramAndScratchPad, 120>(),
    kind_codec<Coalesce, 121>(),
    kind_codec<Abs, 122>(),
    kind_codec<TamrelCommand, 123>(),
    kind_codec<CorvantaCommand, 124>(),
    kind_codec<CorvantaCommandSpec, 125>(),
    kind_codec<SubGraph, 126>(),
    kind_codec<LowLevelTuContraction, 127>(),
    kind_codec<Primitive, 128>(),
    kind_codec<AlignedRepartition, 129>(),
    kind_codec<Aten, 130>(),
    kind_codec<LowLevelTranspose2, 131>(),
    kind_codec<LowLevelLayerNormalization, 132>(),
    kind_codec<BcqConv, 133>(),
    kind_codec<LowLevelSoftmax2, 134>(),
    kind_codec<Bf16Activation, 135>(),
    kind_codec<LowLevelBf16Activation, 136>(),
    kind_codec<BcqLinear, 137>(),
    kind_codec<VirtualTensorUnit, 138>(),
};

}  // namespace npu_ir::op::detail
