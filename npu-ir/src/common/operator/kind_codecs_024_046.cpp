// Codecs of operator kinds 24 to 46: each kind's fields in declaration order,
// and the entries of the kind table that the operator codec dispatches on.
#include "npu-ir/src/common/operator/kind_codec.h"

namespace npu_ir::codec {

template <>
struct Layout<op::LowLevelPad> {
  static constexpr std::string_view name = "LowLevelPad";
  static constexpr auto fields =
      std::tuple{field("input", &op::LowLevelPad::input), field("output", &op::LowLevelPad::output),
                 field("padding_top", &op::LowLevelPad::padding_top),
                 field("padding_bottom", &op::LowLevelPad::padding_bottom)};
};
template <>
struct Layout<op::LowLevelMask> {
  static constexpr std::string_view name = "LowLevelMask";
  static constexpr auto fields = std::tuple{
      field("input", &op::LowLevelMask::input), field("output", &op::LowLevelMask::output),
      field("offset", &op::LowLevelMask::offset), field("size", &op::LowLevelMask::size)};
};
template <>
struct Layout<op::Lower> {
  static constexpr std::string_view name = "Lower";
  static constexpr auto fields =
      std::tuple{field("input", &op::Lower::input), field("output", &op::Lower::output),
                 field("operations", &op::Lower::operations)};
};
template <>
struct Layout<op::Unlower> {
  static constexpr std::string_view name = "Unlower";
  static constexpr auto fields =
      std::tuple{field("input", &op::Unlower::input), field("output", &op::Unlower::output),
                 field("operations", &op::Unlower::operations)};
};
template <>
struct Layout<op::LowerFilter> {
  static constexpr std::string_view name = "LowerFilter";
  static constexpr auto fields = std::tuple{field("input", &op::LowerFilter::input),
                                            field("output", &op::LowerFilter::output)};
};
template <>
struct Layout<op::LowerBias> {
  static constexpr std::string_view name = "LowerBias";
  static constexpr auto fields =
      std::tuple{field("input", &op::LowerBias::input), field("output", &op::LowerBias::output)};
};
template <>
struct Layout<op::Repartition> {
  static constexpr std::string_view name = "Repartition";
  static constexpr auto fields =
      std::tuple{field("input", &op::Repartition::input), field("output", &op::Repartition::output),
                 field("scratchpad1", &op::Repartition::scratchpad1),
                 field("scratchpad2", &op::Repartition::scratchpad2)};
};
template <>
struct Layout<op::TensorDmaRepartition> {
  static constexpr std::string_view name = "TensorDmaRepartition";
  static constexpr auto fields = std::tuple{field("input", &op::TensorDmaRepartition::input),
                                            field("output", &op::TensorDmaRepartition::output)};
};
template <>
struct Layout<op::Mean> {
  static constexpr std::string_view name = "Mean";
  static constexpr auto fields =
      std::tuple{field("input", &op::Mean::input), field("output", &op::Mean::output),
                 field("axes", &op::Mean::axes), field("clipping", &op::Mean::clipping)};
};
template <>
struct Layout<op::FullyConnected> {
  static constexpr std::string_view name = "FullyConnected";
  static constexpr auto fields = std::tuple{
      field("input", &op::FullyConnected::input), field("filter", &op::FullyConnected::filter),
      field("bias", &op::FullyConnected::bias), field("output", &op::FullyConnected::output),
      field("clipping", &op::FullyConnected::clipping)};
};
template <>
struct Layout<op::MatMul> {
  static constexpr std::string_view name = "MatMul";
  static constexpr auto fields =
      std::tuple{field("lhs", &op::MatMul::lhs), field("rhs", &op::MatMul::rhs),
                 field("output", &op::MatMul::output)};
};
template <>
struct Layout<op::Gemm> {
  static constexpr std::string_view name = "Gemm";
  static constexpr auto fields =
      std::tuple{field("lhs", &op::Gemm::lhs),         field("rhs", &op::Gemm::rhs),
                 field("bias", &op::Gemm::bias),       field("output", &op::Gemm::output),
                 field("alpha", &op::Gemm::alpha),     field("beta", &op::Gemm::beta),
                 field("trans_a", &op::Gemm::trans_a), field("trans_b", &op::Gemm::trans_b)};
};
template <>
struct Layout<op::LowLevelMaxPool2d> {
  static constexpr std::string_view name = "LowLevelMaxPool2d";
  static constexpr auto fields =
      std::tuple{field("input", &op::LowLevelMaxPool2d::input),
                 field("filter", &op::LowLevelMaxPool2d::filter),
                 field("output", &op::LowLevelMaxPool2d::output),
                 field("original_filter_shape", &op::LowLevelMaxPool2d::original_filter_shape),
                 field("horizontal_padding", &op::LowLevelMaxPool2d::horizontal_padding),
                 field("stride", &op::LowLevelMaxPool2d::stride),
                 field("dilation", &op::LowLevelMaxPool2d::dilation),
                 field("original_input_shape", &op::LowLevelMaxPool2d::original_input_shape),
                 field("original_output_shape", &op::LowLevelMaxPool2d::original_output_shape),
                 field("clipping", &op::LowLevelMaxPool2d::clipping)};
};
template <>
struct Layout<op::AnnotateBias> {
  static constexpr std::string_view name = "AnnotateBias";
  static constexpr auto fields = std::tuple{
      field("input", &op::AnnotateBias::input), field("output", &op::AnnotateBias::output),
      field("input_scale", &op::AnnotateBias::input_scale),
      field("output_scale", &op::AnnotateBias::output_scale),
      field("filter_scales", &op::AnnotateBias::filter_scales)};
};
template <>
struct Layout<op::TableLookup> {
  static constexpr std::string_view name = "TableLookup";
  static constexpr auto fields =
      std::tuple{field("input", &op::TableLookup::input), field("table", &op::TableLookup::table),
                 field("output", &op::TableLookup::output)};
};
template <>
struct Layout<op::LowLevelTableLookup> {
  static constexpr std::string_view name = "LowLevelTableLookup";
  static constexpr auto fields =
      std::tuple{field("input", &op::LowLevelTableLookup::input),
                 field("table", &op::LowLevelTableLookup::table),
                 field("output", &op::LowLevelTableLookup::output),
                 field("table_duplications", &op::LowLevelTableLookup::table_duplications)};
};
template <>
struct Layout<op::QuantizedSoftmax> {
  static constexpr std::string_view name = "QuantizedSoftmax";
  static constexpr auto fields = std::tuple{field("input", &op::QuantizedSoftmax::input),
                                            field("table", &op::QuantizedSoftmax::table),
                                            field("output", &op::QuantizedSoftmax::output)};
};
template <>
struct Layout<op::LowerTable> {
  static constexpr std::string_view name = "LowerTable";
  static constexpr auto fields =
      std::tuple{field("input", &op::LowerTable::input), field("output", &op::LowerTable::output)};
};
template <>
struct Layout<op::LowLevelSoftmax> {
  static constexpr std::string_view name = "LowLevelSoftmax";
  static constexpr auto fields =
      std::tuple{field("input", &op::LowLevelSoftmax::input),
                 field("table", &op::LowLevelSoftmax::table),
                 field("lookup_values", &op::LowLevelSoftmax::lookup_values),
                 field("max_bitmap", &op::LowLevelSoftmax::max_bitmap),
                 field("scratchpad", &op::LowLevelSoftmax::scratchpad),
                 field("num_dummy", &op::LowLevelSoftmax::num_dummy),
                 field("output", &op::LowLevelSoftmax::output),
                 field("original_input_shape", &op::LowLevelSoftmax::original_input_shape)};
};
template <>
struct Layout<op::Broadcast> {
  static constexpr std::string_view name = "Broadcast";
  static constexpr auto fields =
      std::tuple{field("input", &op::Broadcast::input), field("output", &op::Broadcast::output)};
};
template <>
struct Layout<op::LowLevelBroadcast> {
  static constexpr std::string_view name = "LowLevelBroadcast";
  static constexpr auto fields =
      std::tuple{field("input", &op::LowLevelBroadcast::input),
                 field("output", &op::LowLevelBroadcast::output),
                 field("original_input_shape", &op::LowLevelBroadcast::original_input_shape),
                 field("original_output_shape", &op::LowLevelBroadcast::original_output_shape)};
};
template <>
struct Layout<op::Tflite> {
  static constexpr std::string_view name = "Tflite";
  static constexpr auto fields =
      std::tuple{field("inputs", &op::Tflite::inputs), field("outputs", &op::Tflite::outputs),
                 field("model", &op::Tflite::model), field("name", &op::Tflite::name),
                 field("layout_conversion_type", &op::Tflite::layout_conversion_type)};
};
template <>
struct Layout<op::OnnxRuntime> {
  static constexpr std::string_view name = "OnnxRuntime";
  static constexpr auto fields = std::tuple{
      field("inputs", &op::OnnxRuntime::inputs), field("outputs", &op::OnnxRuntime::outputs),
      field("model", &op::OnnxRuntime::model), field("name", &op::OnnxRuntime::name),
      field("layout_conversion_type", &op::OnnxRuntime::layout_conversion_type)};
};

}  // namespace npu_ir::codec

NPU_CODEC_DEFINE(npu_ir::op::LowLevelPad)
NPU_CODEC_DEFINE(npu_ir::op::LowLevelMask)
NPU_CODEC_DEFINE(npu_ir::op::Lower)
NPU_CODEC_DEFINE(npu_ir::op::Unlower)
NPU_CODEC_DEFINE(npu_ir::op::LowerFilter)
NPU_CODEC_DEFINE(npu_ir::op::LowerBias)
NPU_CODEC_DEFINE(npu_ir::op::Repartition)
NPU_CODEC_DEFINE(npu_ir::op::TensorDmaRepartition)
NPU_CODEC_DEFINE(npu_ir::op::Mean)
NPU_CODEC_DEFINE(npu_ir::op::FullyConnected)
NPU_CODEC_DEFINE(npu_ir::op::MatMul)
NPU_CODEC_DEFINE(npu_ir::op::Gemm)
NPU_CODEC_DEFINE(npu_ir::op::LowLevelMaxPool2d)
NPU_CODEC_DEFINE(npu_ir::op::AnnotateBias)
NPU_CODEC_DEFINE(npu_ir::op::TableLookup)
NPU_CODEC_DEFINE(npu_ir::op::LowLevelTableLookup)
NPU_CODEC_DEFINE(npu_ir::op::QuantizedSoftmax)
NPU_CODEC_DEFINE(npu_ir::op::LowerTable)
NPU_CODEC_DEFINE(npu_ir::op::LowLevelSoftmax)
NPU_CODEC_DEFINE(npu_ir::op::Broadcast)
NPU_CODEC_DEFINE(npu_ir::op::LowLevelBroadcast)
NPU_CODEC_DEFINE(npu_ir::op::Tflite)
NPU_CODEC_DEFINE(npu_ir::op::OnnxRuntime)

namespace npu_ir::op::detail {

const std::array<KindCodec, 23> kKindCodecs024 = {
    kind_codec<LowLevelPad, 24>(),
    kind_codec<LowLevelMask, 25>(),
    kind_codec<Lower, 26>(),
    kind_codec<Unlower, 27>(),
    kind_codec<LowerFilter, 28>(),
    kind_codec<LowerBias, 29>(),
    kind_codec<Repartition, 30>(),
    kind_codec<TensorDmaRepartition, 31>(),
    kind_codec<Mean, 32>(),
    kind_codec<FullyConnected, 33>(),
    kind_codec<MatMul, 34>(),
    kind_codec<Gemm, 35>(),
    kind_codec<LowLevelMaxPool2d, 36>(),
    kind_codec<AnnotateBias, 37>(),
    kind_codec<TableLookup, 38>(),
    kind_codec<LowLevelTableLookup, 39>(),
    kind_codec<QuantizedSoftmax, 40>(),
    kind_codec<LowerTable, 41>(),
    kind_codec<LowLevelSoftmax, 42>(),
    kind_codec<Broadcast, 43>(),
    kind_codec<LowLevelBroadcast, 44>(),
    kind_codec<Tflite, 45>(),
    kind_codec<OnnxRuntime, 46>(),
};

}  // namespace npu_ir::op::detail
