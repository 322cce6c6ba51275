// Codecs of operator kinds 0 to 23: each kind's fields in declaration order,
// and the entries of the kind table that the operator codec dispatches on.
#include "npu-ir/src/common/operator/kind_codec.h"

namespace npu_ir::codec {

template <>
struct Layout<op::AveragePool2d> {
  static constexpr std::string_view name = "AveragePool2d";
  static constexpr auto fields = std::tuple{field("input", &op::AveragePool2d::input),
                                            field("output", &op::AveragePool2d::output),
                                            field("padding", &op::AveragePool2d::padding),
                                            field("stride", &op::AveragePool2d::stride),
                                            field("kernel", &op::AveragePool2d::kernel),
                                            field("clipping", &op::AveragePool2d::clipping),
                                            field("dilation", &op::AveragePool2d::dilation)};
};
template <>
struct Layout<op::MaxPool2d> {
  static constexpr std::string_view name = "MaxPool2d";
  static constexpr auto fields = std::tuple{
      field("input", &op::MaxPool2d::input),       field("output", &op::MaxPool2d::output),
      field("padding", &op::MaxPool2d::padding),   field("stride", &op::MaxPool2d::stride),
      field("kernel", &op::MaxPool2d::kernel),     field("clipping", &op::MaxPool2d::clipping),
      field("dilation", &op::MaxPool2d::dilation), field("pad_value", &op::MaxPool2d::pad_value)};
};
template <>
struct Layout<op::Conv2dTranspose> {
  static constexpr std::string_view name = "Conv2dTranspose";
  static constexpr auto fields = std::tuple{field("input", &op::Conv2dTranspose::input),
                                            field("filter", &op::Conv2dTranspose::filter),
                                            field("bias", &op::Conv2dTranspose::bias),
                                            field("output", &op::Conv2dTranspose::output),
                                            field("padding", &op::Conv2dTranspose::padding),
                                            field("stride", &op::Conv2dTranspose::stride),
                                            field("dilation", &op::Conv2dTranspose::dilation),
                                            field("clipping", &op::Conv2dTranspose::clipping),
                                            field("groups", &op::Conv2dTranspose::groups)};
};
template <>
struct Layout<op::Conv2d> {
  static constexpr std::string_view name = "Conv2d";
  static constexpr auto fields =
      std::tuple{field("input", &op::Conv2d::input),       field("filter", &op::Conv2d::filter),
                 field("bias", &op::Conv2d::bias),         field("output", &op::Conv2d::output),
                 field("padding", &op::Conv2d::padding),   field("stride", &op::Conv2d::stride),
                 field("dilation", &op::Conv2d::dilation), field("clipping", &op::Conv2d::clipping),
                 field("groups", &op::Conv2d::groups)};
};
template <>
struct Layout<op::DepthwiseConv2d> {
  static constexpr std::string_view name = "DepthwiseConv2d";
  static constexpr auto fields = std::tuple{field("input", &op::DepthwiseConv2d::input),
                                            field("filter", &op::DepthwiseConv2d::filter),
                                            field("bias", &op::DepthwiseConv2d::bias),
                                            field("output", &op::DepthwiseConv2d::output),
                                            field("padding", &op::DepthwiseConv2d::padding),
                                            field("stride", &op::DepthwiseConv2d::stride),
                                            field("dilation", &op::DepthwiseConv2d::dilation),
                                            field("clipping", &op::DepthwiseConv2d::clipping)};
};
template <>
struct Layout<op::Softmax> {
  static constexpr std::string_view name = "Softmax";
  static constexpr auto fields =
      std::tuple{field("input", &op::Softmax::input), field("output", &op::Softmax::output),
                 field("beta", &op::Softmax::beta), field("axis", &op::Softmax::axis)};
};
template <>
struct Layout<op::Reshape> {
  static constexpr std::string_view name = "Reshape";
  static constexpr auto fields =
      std::tuple{field("input", &op::Reshape::input), field("output", &op::Reshape::output)};
};
template <>
struct Layout<op::Add> {
  static constexpr std::string_view name = "Add";
  static constexpr auto fields = std::tuple{
      field("lhs", &op::Add::lhs), field("rhs", &op::Add::rhs), field("output", &op::Add::output)};
};
template <>
struct Layout<op::LowLevelAdd> {
  static constexpr std::string_view name = "LowLevelAdd";
  static constexpr auto fields =
      std::tuple{field("lhs", &op::LowLevelAdd::lhs),
                 field("rhs", &op::LowLevelAdd::rhs),
                 field("output", &op::LowLevelAdd::output),
                 field("original_lhs_shape", &op::LowLevelAdd::original_lhs_shape),
                 field("original_rhs_shape", &op::LowLevelAdd::original_rhs_shape),
                 field("original_output_shape", &op::LowLevelAdd::original_output_shape)};
};
template <>
struct Layout<op::Mul> {
  static constexpr std::string_view name = "Mul";
  static constexpr auto fields = std::tuple{
      field("lhs", &op::Mul::lhs), field("rhs", &op::Mul::rhs), field("output", &op::Mul::output)};
};
template <>
struct Layout<op::LowLevelMul> {
  static constexpr std::string_view name = "LowLevelMul";
  static constexpr auto fields =
      std::tuple{field("lhs", &op::LowLevelMul::lhs),
                 field("rhs", &op::LowLevelMul::rhs),
                 field("output", &op::LowLevelMul::output),
                 field("original_lhs_shape", &op::LowLevelMul::original_lhs_shape),
                 field("original_rhs_shape", &op::LowLevelMul::original_rhs_shape),
                 field("original_output_shape", &op::LowLevelMul::original_output_shape)};
};
template <>
struct Layout<op::Concatenation> {
  static constexpr std::string_view name = "Concatenation";
  static constexpr auto fields = std::tuple{field("inputs", &op::Concatenation::inputs),
                                            field("output", &op::Concatenation::output),
                                            field("axis", &op::Concatenation::axis)};
};
template <>
struct Layout<op::Quantize> {
  static constexpr std::string_view name = "Quantize";
  static constexpr auto fields =
      std::tuple{field("input", &op::Quantize::input), field("output", &op::Quantize::output)};
};
template <>
struct Layout<op::Dequantize> {
  static constexpr std::string_view name = "Dequantize";
  static constexpr auto fields =
      std::tuple{field("input", &op::Dequantize::input), field("output", &op::Dequantize::output)};
};
template <>
struct Layout<op::Requantize> {
  static constexpr std::string_view name = "Requantize";
  static constexpr auto fields =
      std::tuple{field("input", &op::Requantize::input), field("output", &op::Requantize::output),
                 field("clipping", &op::Requantize::clipping)};
};
template <>
struct Layout<op::LowLevelRequantize> {
  static constexpr std::string_view name = "LowLevelRequantize";
  static constexpr auto fields = std::tuple{field("input", &op::LowLevelRequantize::input),
                                            field("output", &op::LowLevelRequantize::output),
                                            field("clipping", &op::LowLevelRequantize::clipping)};
};
template <>
struct Layout<op::Sigmoid> {
  static constexpr std::string_view name = "Sigmoid";
  static constexpr auto fields =
      std::tuple{field("input", &op::Sigmoid::input), field("output", &op::Sigmoid::output)};
};
template <>
struct Layout<op::Slice> {
  static constexpr std::string_view name = "Slice";
  static constexpr auto fields =
      std::tuple{field("input", &op::Slice::input), field("output", &op::Slice::output),
                 field("offset", &op::Slice::offset), field("steps", &op::Slice::steps)};
};
template <>
struct Layout<op::Transpose> {
  static constexpr std::string_view name = "Transpose";
  static constexpr auto fields =
      std::tuple{field("input", &op::Transpose::input), field("output", &op::Transpose::output)};
};
template <>
struct Layout<op::Pad> {
  static constexpr std::string_view name = "Pad";
  static constexpr auto fields =
      std::tuple{field("input", &op::Pad::input), field("output", &op::Pad::output),
                 field("pad", &op::Pad::pad), field("value", &op::Pad::value)};
};
template <>
struct Layout<op::LowLevelTranspose> {
  static constexpr std::string_view name = "LowLevelTranspose";
  static constexpr auto fields =
      std::tuple{field("input", &op::LowLevelTranspose::input),
                 field("output", &op::LowLevelTranspose::output),
                 field("broadcast_type", &op::LowLevelTranspose::broadcast_type),
                 field("input_slice", &op::LowLevelTranspose::input_slice),
                 field("output_slice", &op::LowLevelTranspose::output_slice),
                 field("broadcast_axes", &op::LowLevelTranspose::broadcast_axes)};
};
template <>
struct Layout<op::LowLevelIntraPad> {
  static constexpr std::string_view name = "LowLevelIntraPad";
  static constexpr auto fields = std::tuple{field("input", &op::LowLevelIntraPad::input),
                                            field("output", &op::LowLevelIntraPad::output),
                                            field("output_pad", &op::LowLevelIntraPad::output_pad)};
};
template <>
struct Layout<op::LowLevelConv2d> {
  static constexpr std::string_view name = "LowLevelConv2d";
  static constexpr auto fields =
      std::tuple{field("input", &op::LowLevelConv2d::input),
                 field("filter", &op::LowLevelConv2d::filter),
                 field("bias", &op::LowLevelConv2d::bias),
                 field("output", &op::LowLevelConv2d::output),
                 field("horizontal_padding", &op::LowLevelConv2d::horizontal_padding),
                 field("stride", &op::LowLevelConv2d::stride),
                 field("dilation", &op::LowLevelConv2d::dilation),
                 field("original_input_shape", &op::LowLevelConv2d::original_input_shape),
                 field("original_filter_shape", &op::LowLevelConv2d::original_filter_shape),
                 field("original_bias_shape", &op::LowLevelConv2d::original_bias_shape),
                 field("original_output_shape", &op::LowLevelConv2d::original_output_shape),
                 field("clipping", &op::LowLevelConv2d::clipping)};
};
template <>
struct Layout<op::LowLevelDepthwiseConv2d> {
  static constexpr std::string_view name = "LowLevelDepthwiseConv2d";
  static constexpr auto fields = std::tuple{
      field("input", &op::LowLevelDepthwiseConv2d::input),
      field("filter", &op::LowLevelDepthwiseConv2d::filter),
      field("bias", &op::LowLevelDepthwiseConv2d::bias),
      field("output", &op::LowLevelDepthwiseConv2d::output),
      field("horizontal_padding", &op::LowLevelDepthwiseConv2d::horizontal_padding),
      field("stride", &op::LowLevelDepthwiseConv2d::stride),
      field("dilation", &op::LowLevelDepthwiseConv2d::dilation),
      field("original_input_shape", &op::LowLevelDepthwiseConv2d::original_input_shape),
      field("original_filter_shape", &op::LowLevelDepthwiseConv2d::original_filter_shape),
      field("original_bias_shape", &op::LowLevelDepthwiseConv2d::original_bias_shape),
      field("original_output_shape", &op::LowLevelDepthwiseConv2d::original_output_shape),
      field("clipping", &op::LowLevelDepthwiseConv2d::clipping)};
};

}  // namespace npu_ir::codec

NPU_CODEC_DEFINE(npu_ir::op::AveragePool2d)
NPU_CODEC_DEFINE(npu_ir::op::MaxPool2d)
NPU_CODEC_DEFINE(npu_ir::op::Conv2dTranspose)
NPU_CODEC_DEFINE(npu_ir::op::Conv2d)
NPU_CODEC_DEFINE(npu_ir::op::DepthwiseConv2d)
NPU_CODEC_DEFINE(npu_ir::op::Softmax)
NPU_CODEC_DEFINE(npu_ir::op::Reshape)
NPU_CODEC_DEFINE(npu_ir::op::Add)
NPU_CODEC_DEFINE(npu_ir::op::LowLevelAdd)
NPU_CODEC_DEFINE(npu_ir::op::Mul)
NPU_CODEC_DEFINE(npu_ir::op::LowLevelMul)
NPU_CODEC_DEFINE(npu_ir::op::Concatenation)
NPU_CODEC_DEFINE(npu_ir::op::Quantize)
NPU_CODEC_DEFINE(npu_ir::op::Dequantize)
NPU_CODEC_DEFINE(npu_ir::op::Requantize)
NPU_CODEC_DEFINE(npu_ir::op::LowLevelRequantize)
NPU_CODEC_DEFINE(npu_ir::op::Sigmoid)
NPU_CODEC_DEFINE(npu_ir::op::Slice)
NPU_CODEC_DEFINE(npu_ir::op::Transpose)
NPU_CODEC_DEFINE(npu_ir::op::Pad)
NPU_CODEC_DEFINE(npu_ir::op::LowLevelTranspose)
NPU_CODEC_DEFINE(npu_ir::op::LowLevelIntraPad)
NPU_CODEC_DEFINE(npu_ir::op::LowLevelConv2d)
NPU_CODEC_DEFINE(npu_ir::op::LowLevelDepthwiseConv2d)

namespace npu_ir::op::detail {

const std::array<KindCodec, 24> kKindCodecs000 = {
    kind_codec<AveragePool2d, 0>(),
    kind_codec<MaxPool2d, 1>(),
    kind_codec<Conv2dTranspose, 2>(),
    kind_codec<Conv2d, 3>(),
    kind_codec<DepthwiseConv2d, 4>(),
    kind_codec<Softmax, 5>(),
    kind_codec<Reshape, 6>(),
    kind_codec<Add, 7>(),
    kind_codec<LowLevelAdd, 8>(),
    kind_codec<Mul, 9>(),
    kind_codec<LowLevelMul, 10>(),
    kind_codec<Concatenation, 11>(),
    kind_codec<Quantize, 12>(),
    kind_codec<Dequantize, 13>(),
    kind_codec<Requantize, 14>(),
    kind_codec<LowLevelRequantize, 15>(),
    kind_codec<Sigmoid, 16>(),
    kind_codec<Slice, 17>(),
    kind_codec<Transpose, 18>(),
    kind_codec<Pad, 19>(),
    kind_codec<LowLevelTranspose, 20>(),
    kind_codec<LowLevelIntraPad, 21>(),
    kind_codec<LowLevelConv2d, 22>(),
    kind_codec<LowLevelDepthwiseConv2d, 23>(),
};

}  // namespace npu_ir::op::detail
