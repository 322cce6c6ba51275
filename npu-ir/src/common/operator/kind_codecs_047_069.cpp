// Codecs of operator kinds 47 to 69: each kind's fields in declaration order,
// and the entries of the kind table that the operator codec dispatches on.
#include "npu-ir/src/common/operator/kind_codec.h"

namespace npu_ir::codec {

template <>
struct Layout<op::DepthToSpace> {
  static constexpr std::string_view name = "DepthToSpace";
  static constexpr auto fields = std::tuple{field("input", &op::DepthToSpace::input),
                                            field("output", &op::DepthToSpace::output),
                                            field("mode", &op::DepthToSpace::mode)};
};
template <>
struct Layout<op::LowLevelSlice> {
  static constexpr std::string_view name = "LowLevelSlice";
  static constexpr auto fields = std::tuple{
      field("input", &op::LowLevelSlice::input), field("output", &op::LowLevelSlice::output),
      field("offset", &op::LowLevelSlice::offset), field("axis", &op::LowLevelSlice::axis)};
};
template <>
struct Layout<op::LowLevelExpand> {
  static constexpr std::string_view name = "LowLevelExpand";
  static constexpr auto fields = std::tuple{field("input", &op::LowLevelExpand::input),
                                            field("output", &op::LowLevelExpand::output)};
};
template <>
struct Layout<op::LowLevelReshape> {
  static constexpr std::string_view name = "LowLevelReshape";
  static constexpr auto fields = std::tuple{field("input", &op::LowLevelReshape::input),
                                            field("output", &op::LowLevelReshape::output)};
};
template <>
struct Layout<op::Retype> {
  static constexpr std::string_view name = "Retype";
  static constexpr auto fields =
      std::tuple{field("input", &op::Retype::input), field("output", &op::Retype::output)};
};
template <>
struct Layout<op::LowLevelRetype> {
  static constexpr std::string_view name = "LowLevelRetype";
  static constexpr auto fields = std::tuple{field("input", &op::LowLevelRetype::input),
                                            field("output", &op::LowLevelRetype::output)};
};
template <>
struct Layout<op::IsaInstruction> {
  static constexpr std::string_view name = "IsaInstruction";
  static constexpr auto fields = std::tuple{
      field("inputs", &op::IsaInstruction::inputs), field("output", &op::IsaInstruction::output),
      field("instructions", &op::IsaInstruction::instructions)};
};
template <>
struct Layout<op::Permute> {
  static constexpr std::string_view name = "Permute";
  static constexpr auto fields =
      std::tuple{field("input", &op::Permute::input), field("perm", &op::Permute::perm),
                 field("output", &op::Permute::output)};
};
template <>
struct Layout<op::Softplus> {
  static constexpr std::string_view name = "Softplus";
  static constexpr auto fields =
      std::tuple{field("input", &op::Softplus::input), field("output", &op::Softplus::output)};
};
template <>
struct Layout<op::Div> {
  static constexpr std::string_view name = "Div";
  static constexpr auto fields = std::tuple{
      field("lhs", &op::Div::lhs), field("rhs", &op::Div::rhs), field("output", &op::Div::output)};
};
template <>
struct Layout<op::ReduceL1> {
  static constexpr std::string_view name = "ReduceL1";
  static constexpr auto fields =
      std::tuple{field("input", &op::ReduceL1::input), field("output", &op::ReduceL1::output),
                 field("axes", &op::ReduceL1::axes)};
};
template <>
struct Layout<op::ReduceL2> {
  static constexpr std::string_view name = "ReduceL2";
  static constexpr auto fields =
      std::tuple{field("input", &op::ReduceL2::input), field("output", &op::ReduceL2::output),
                 field("axes", &op::ReduceL2::axes)};
};
template <>
struct Layout<op::L1Normalization> {
  static constexpr std::string_view name = "L1Normalization";
  static constexpr auto fields = std::tuple{field("input", &op::L1Normalization::input),
                                            field("output", &op::L1Normalization::output),
                                            field("axis", &op::L1Normalization::axis)};
};
template <>
struct Layout<op::L2Normalization> {
  static constexpr std::string_view name = "L2Normalization";
  static constexpr auto fields = std::tuple{field("input", &op::L2Normalization::input),
                                            field("output", &op::L2Normalization::output),
                                            field("axis", &op::L2Normalization::axis)};
};
template <>
struct Layout<op::LowLevelL2Normalization> {
  static constexpr std::string_view name = "LowLevelL2Normalization";
  static constexpr auto fields =
      std::tuple{field("input", &op::LowLevelL2Normalization::input),
                 field("squares", &op::LowLevelL2Normalization::squares),
                 field("scratchpad", &op::LowLevelL2Normalization::scratchpad),
                 field("num_dummy", &op::LowLevelL2Normalization::num_dummy),
                 field("output", &op::LowLevelL2Normalization::output),
                 field("original_input_shape", &op::LowLevelL2Normalization::original_input_shape)};
};
template <>
struct Layout<op::Alias> {
  static constexpr std::string_view name = "Alias";
  static constexpr auto fields =
      std::tuple{field("inputs", &op::Alias::inputs), field("output", &op::Alias::output),
                 field("offset", &op::Alias::offset), field("heights", &op::Alias::heights)};
};
template <>
struct Layout<op::Reheight> {
  static constexpr std::string_view name = "Reheight";
  static constexpr auto fields =
      std::tuple{field("input", &op::Reheight::input), field("output", &op::Reheight::output)};
};
template <>
struct Layout<op::LowLevelConcatenation> {
  static constexpr std::string_view name = "LowLevelConcatenation";
  static constexpr auto fields = std::tuple{field("inputs", &op::LowLevelConcatenation::inputs),
                                            field("output", &op::LowLevelConcatenation::output),
                                            field("axis", &op::LowLevelConcatenation::axis)};
};
template <>
struct Layout<op::Move> {
  static constexpr std::string_view name = "Move";
  static constexpr auto fields =
      std::tuple{field("input", &op::Move::input), field("output", &op::Move::output)};
};
template <>
struct Layout<op::ImageToColumn> {
  static constexpr std::string_view name = "ImageToColumn";
  static constexpr auto fields = std::tuple{field("input", &op::ImageToColumn::input),
                                            field("output", &op::ImageToColumn::output),
                                            field("filter_shape", &op::ImageToColumn::filter_shape),
                                            field("padding", &op::ImageToColumn::padding),
                                            field("stride", &op::ImageToColumn::stride),
                                            field("dilation", &op::ImageToColumn::dilation)};
};
template <>
struct Layout<op::ArgMax> {
  static constexpr std::string_view name = "ArgMax";
  static constexpr auto fields = std::tuple{
      field("input", &op::ArgMax::input), field("output", &op::ArgMax::output),
      field("axis", &op::ArgMax::axis), field("select_last_index", &op::ArgMax::select_last_index)};
};
template <>
struct Layout<op::Bridge> {
  static constexpr std::string_view name = "Bridge";
  static constexpr auto fields =
      std::tuple{field("input", &op::Bridge::input), field("output", &op::Bridge::output)};
};
template <>
struct Layout<op::Noop> {
  static constexpr std::string_view name = "Noop";
  static constexpr auto fields =
      std::tuple{field("input", &op::Noop::input), field("output", &op::Noop::output)};
};

}  // namespace npu_ir::codec

NPU_CODEC_DEFINE(npu_ir::op::DepthToSpace)
NPU_CODEC_DEFINE(npu_ir::op::LowLevelSlice)
NPU_CODEC_DEFINE(npu_ir::op::LowLevelExpand)
NPU_CODEC_DEFINE(npu_ir::op::LowLevelReshape)
NPU_CODEC_DEFINE(npu_ir::op::Retype)
NPU_CODEC_DEFINE(npu_ir::op::LowLevelRetype)
NPU_CODEC_DEFINE(npu_ir::op::IsaInstruction)
NPU_CODEC_DEFINE(npu_ir::op::Permute)
NPU_CODEC_DEFINE(npu_ir::op::Softplus)
NPU_CODEC_DEFINE(npu_ir::op::Div)
NPU_CODEC_DEFINE(npu_ir::op::ReduceL1)
NPU_CODEC_DEFINE(npu_ir::op::ReduceL2)
NPU_CODEC_DEFINE(npu_ir::op::L1Normalization)
NPU_CODEC_DEFINE(npu_ir::op::L2Normalization)
NPU_CODEC_DEFINE(npu_ir::op::LowLevelL2Normalization)
NPU_CODEC_DEFINE(npu_ir::op::Alias)
NPU_CODEC_DEFINE(npu_ir::op::Reheight)
NPU_CODEC_DEFINE(npu_ir::op::LowLevelConcatenation)
NPU_CODEC_DEFINE(npu_ir::op::Move)
NPU_CODEC_DEFINE(npu_ir::op::ImageToColumn)
NPU_CODEC_DEFINE(npu_ir::op::ArgMax)
NPU_CODEC_DEFINE(npu_ir::op::Bridge)
NPU_CODEC_DEFINE(npu_ir::op::Noop)

namespace npu_ir::op::detail {

const std::array<KindCodec, 23> kKindCodecs047 = {
    kind_codec<DepthToSpace, 47>(),
    kind_codec<LowLevelSlice, 48>(),
    kind_codec<LowLevelExpand, 49>(),
    kind_codec<LowLevelReshape, 50>(),
    kind_codec<Retype, 51>(),
    kind_codec<LowLevelRetype, 52>(),
    kind_codec<IsaInstruction, 53>(),
    kind_codec<Permute, 54>(),
    kind_codec<Softplus, 55>(),
    kind_codec<Div, 56>(),
    kind_codec<ReduceL1, 57>(),
    kind_codec<ReduceL2, 58>(),
    kind_codec<L1Normalization, 59>(),
    kind_codec<L2Normalization, 60>(),
    kind_codec<LowLevelL2Normalization, 61>(),
    kind_codec<Alias, 62>(),
    kind_codec<Reheight, 63>(),
    kind_codec<LowLevelConcatenation, 64>(),
    kind_codec<Move, 65>(),
    kind_codec<ImageToColumn, 66>(),
    kind_codec<ArgMax, 67>(),
    kind_codec<Bridge, 68>(),
    kind_codec<Noop, 69>(),
};

}  // namespace npu_ir::op::detail
