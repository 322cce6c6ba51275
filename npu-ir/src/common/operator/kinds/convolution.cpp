// Convolution, pooling and matrix-product kinds: codecs, summary forms, tensor lists and the
// kind table of the family.

#include "npu-ir/src/common/operator/kinds/convolution.h"

#include <fmt/format.h>

#include "npu-ir/src/common/operator/kind_define.h"

namespace npu_ir::codec {

// Ties each convolution, pooling and matrix-product record to the generic operator code in two
// steps. A Layout gives the record a name and a tuple pairing field names with member pointers,
// and the NPU_CODEC_DEFINE lines further down name the same records to define their codecs. The
// kConvolutionKinds table then holds one KindOps per record, built from a function that sorts
// tensor indices into inputs and outputs and, for many kinds, one that appends a text summary.
// Other code reaches the table through convolution_kinds. A new kind needs an entry at each of
// these places, plus its record and codec declaration in the header.
template <>
struct Layout<op::AveragePool2d> {
  // Written by hand, separately from the type name, so a renamed record keeps its old string until
  // this line is changed as well.
  static constexpr std::string_view name = "AveragePool2d";
  // The tuple follows the declaration order of the record, which is also the wire order. Swapping
  // two entries of one type, such as stride and kernel, still compiles, but data encoded before
  // the swap would then decode with the two values exchanged.
  static constexpr auto fields = std::tuple{field("input", &op::AveragePool2d::input),
                                            field("output", &op::AveragePool2d::output),
                                            field("padding", &op::AveragePool2d::padding),
                                            field("stride", &op::AveragePool2d::stride),
                                            field("kernel", &op::AveragePool2d::kernel),
                                            field("clipping", &op::AveragePool2d::clipping),
                                            field("dilation", &op::AveragePool2d::dilation)};
};

// The same seven fields in the same order as AveragePool2d, with pad_value added at the end.
template <>
struct Layout<op::MaxPool2d> {
  static constexpr std::string_view name = "MaxPool2d";
  static constexpr auto fields = std::tuple{
      field("input", &op::MaxPool2d::input),       field("output", &op::MaxPool2d::output),
      field("padding", &op::MaxPool2d::padding),   field("stride", &op::MaxPool2d::stride),
      field("kernel", &op::MaxPool2d::kernel),     field("clipping", &op::MaxPool2d::clipping),
      field("dilation", &op::MaxPool2d::dilation), field("pad_value", &op::MaxPool2d::pad_value)};
};

// Dilation comes before clipping here, while the two pooling layouts above put clipping first.
// Check the order against the record itself before copying a field list between kinds.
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

// Has the same nine fields in the same order as Conv2dTranspose. The member pointers belong to a
// different class, so the tuple has to be spelled out again.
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

// The fields of Conv2d without groups, which this record does not carry.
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

// Differs from Conv2d in two ways: a single horizontal_padding pair stands where the full padding
// was, and four original shapes sit between dilation and clipping. There is no groups field.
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

// Matches LowLevelConv2d field for field, so a change to one record's fields usually needs a look
// at the other: both also go through the same summary helper in the table below.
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

// Clipping is the only field here that is not a tensor index.
template <>
struct Layout<op::FullyConnected> {
  static constexpr std::string_view name = "FullyConnected";
  static constexpr auto fields = std::tuple{
      field("input", &op::FullyConnected::input), field("filter", &op::FullyConnected::filter),
      field("bias", &op::FullyConnected::bias), field("output", &op::FullyConnected::output),
      field("clipping", &op::FullyConnected::clipping)};
};

// Holds three tensor indices and nothing else. Transposition, scaling and a bias exist only on
// Gemm.
template <>
struct Layout<op::MatMul> {
  static constexpr std::string_view name = "MatMul";
  static constexpr auto fields =
      std::tuple{field("lhs", &op::MatMul::lhs), field("rhs", &op::MatMul::rhs),
                 field("output", &op::MatMul::output)};
};

// The four tensors come first, then the two scalars, then the two flags. Alpha and beta share a
// type, as do trans_a and trans_b, so the compiler cannot catch a swap within either pair.
template <>
struct Layout<op::Gemm> {
  static constexpr std::string_view name = "Gemm";
  static constexpr auto fields =
      std::tuple{field("lhs", &op::Gemm::lhs),         field("rhs", &op::Gemm::rhs),
                 field("bias", &op::Gemm::bias),       field("output", &op::Gemm::output),
                 field("alpha", &op::Gemm::alpha),     field("beta", &op::Gemm::beta),
                 field("trans_a", &op::Gemm::trans_a), field("trans_b", &op::Gemm::trans_b)};
};

// The original filter shape comes directly after the tensors, apart from the input and output
// shapes that follow dilation. This is not the order of LowLevelConv2d, where the original shapes
// stand together.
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

// The only part of variable length, filter_scales, comes last. The two single scales are both
// doubles, so their order here is all that tells them apart in encoded data.
template <>
struct Layout<op::AnnotateBias> {
  static constexpr std::string_view name = "AnnotateBias";
  static constexpr auto fields = std::tuple{
      field("input", &op::AnnotateBias::input), field("output", &op::AnnotateBias::output),
      field("input_scale", &op::AnnotateBias::input_scale),
      field("output_scale", &op::AnnotateBias::output_scale),
      field("filter_scales", &op::AnnotateBias::filter_scales)};
};

// The filter appears only as a shape, not as a tensor index, which is why the table below lists a
// single input for this kind.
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

// The bias is held in two separate fields: bias_opt may be empty, while bias_equation is a plain
// string that is listed whether or not a bias exists.
template <>
struct Layout<op::Einsum> {
  static constexpr std::string_view name = "Einsum";
  static constexpr auto fields = std::tuple{field("inputs", &op::Einsum::inputs),
                                            field("output", &op::Einsum::output),
                                            field("input_equations", &op::Einsum::input_equations),
                                            field("output_equation", &op::Einsum::output_equation),
                                            field("bias_opt", &op::Einsum::bias_opt),
                                            field("bias_equation", &op::Einsum::bias_equation)};
};

// Padding, stride and dilation are lists here, not the fixed height and width values of Conv2d, so
// the two kinds do not share an encoding even though their fields play matching parts.
template <>
struct Layout<op::Conv> {
  static constexpr std::string_view name = "Conv";
  static constexpr auto fields = std::tuple{field("input", &op::Conv::input),
                                            field("filter", &op::Conv::filter),
                                            field("bias", &op::Conv::bias),
                                            field("output", &op::Conv::output),
                                            field("general_padding", &op::Conv::general_padding),
                                            field("general_stride", &op::Conv::general_stride),
                                            field("general_dilation", &op::Conv::general_dilation),
                                            field("clipping", &op::Conv::clipping),
                                            field("groups", &op::Conv::groups)};
};

// The same nine fields in the same order as Conv.
template <>
struct Layout<op::ConvTranspose> {
  static constexpr std::string_view name = "ConvTranspose";
  static constexpr auto fields =
      std::tuple{field("input", &op::ConvTranspose::input),
                 field("filter", &op::ConvTranspose::filter),
                 field("bias", &op::ConvTranspose::bias),
                 field("output", &op::ConvTranspose::output),
                 field("general_padding", &op::ConvTranspose::general_padding),
                 field("general_stride", &op::ConvTranspose::general_stride),
                 field("general_dilation", &op::ConvTranspose::general_dilation),
                 field("clipping", &op::ConvTranspose::clipping),
                 field("groups", &op::ConvTranspose::groups)};
};

// Equations come in the order input, filter, output, and the broadcast lists repeat that order.
// Within each group of three the types are equal, so a mix-up would compile and show only in the
// decoded values.
template <>
struct Layout<op::LowLevelEinsum> {
  static constexpr std::string_view name = "LowLevelEinsum";
  static constexpr auto fields =
      std::tuple{field("input", &op::LowLevelEinsum::input),
                 field("filter", &op::LowLevelEinsum::filter),
                 field("output", &op::LowLevelEinsum::output),
                 field("input_equation", &op::LowLevelEinsum::input_equation),
                 field("filter_equation", &op::LowLevelEinsum::filter_equation),
                 field("output_equation", &op::LowLevelEinsum::output_equation),
                 field("input_broadcast", &op::LowLevelEinsum::input_broadcast),
                 field("filter_broadcast", &op::LowLevelEinsum::filter_broadcast),
                 field("output_broadcast", &op::LowLevelEinsum::output_broadcast)};
};

// The binary weight stands before the weight, both plain tensor indices. The tensor list in the
// table below uses the same order.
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

// The five tensors of BcqConv in the same order, without any of its parameters.
template <>
struct Layout<op::BcqLinear> {
  static constexpr std::string_view name = "BcqLinear";
  static constexpr auto fields = std::tuple{
      field("input", &op::BcqLinear::input), field("binary_weight", &op::BcqLinear::binary_weight),
      field("weight", &op::BcqLinear::weight), field("bias", &op::BcqLinear::bias),
      field("output", &op::BcqLinear::output)};
};

}  // namespace npu_ir::codec

// These lines stand outside the namespaces, with fully qualified type names, and after the Layout
// specializations. C++ requires an explicit specialization to be declared before the first use
// that would instantiate the template, so a Layout added below its own line here would be too
// late.
NPU_CODEC_DEFINE(npu_ir::op::AveragePool2d)

NPU_CODEC_DEFINE(npu_ir::op::MaxPool2d)

NPU_CODEC_DEFINE(npu_ir::op::Conv2dTranspose)

NPU_CODEC_DEFINE(npu_ir::op::Conv2d)

NPU_CODEC_DEFINE(npu_ir::op::DepthwiseConv2d)

NPU_CODEC_DEFINE(npu_ir::op::LowLevelConv2d)

NPU_CODEC_DEFINE(npu_ir::op::LowLevelDepthwiseConv2d)

NPU_CODEC_DEFINE(npu_ir::op::FullyConnected)

NPU_CODEC_DEFINE(npu_ir::op::MatMul)

NPU_CODEC_DEFINE(npu_ir::op::Gemm)

NPU_CODEC_DEFINE(npu_ir::op::LowLevelMaxPool2d)

NPU_CODEC_DEFINE(npu_ir::op::AnnotateBias)

NPU_CODEC_DEFINE(npu_ir::op::ImageToColumn)

NPU_CODEC_DEFINE(npu_ir::op::Einsum)

NPU_CODEC_DEFINE(npu_ir::op::Conv)

NPU_CODEC_DEFINE(npu_ir::op::ConvTranspose)

NPU_CODEC_DEFINE(npu_ir::op::LowLevelEinsum)

NPU_CODEC_DEFINE(npu_ir::op::BcqConv)

NPU_CODEC_DEFINE(npu_ir::op::BcqLinear)

namespace npu_ir::op {
namespace {

using namespace print;

// Entries are sorted by rising kind number, but a position is not a kind number: LowLevelConv2d is
// at index 5 and has kind 22. Look kinds up by number, not by index. The table is constexpr, so it
// is built at compile time and does not depend on the order in which other static objects are
// initialized.
constexpr KindOps kConvolutionKinds[] = {

    detail::define_kind<AveragePool2d>(
        [](const AveragePool2d& k, TensorLists& t) {
          // Both calls are made without a check, because TensorLists ignores a call whose list is
          // null. A caller that wants only the outputs passes null for the inputs and uses the
          // same function.
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const AveragePool2d& k) {
          // The pooling kinds share this helper, so a change to it alters the text of both average
          // and max pooling.
          pool(out, name, k);
        }),

    detail::define_kind<MaxPool2d>(
        [](const MaxPool2d& k, TensorLists& t) {
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const MaxPool2d& k) {
          pool(out, name, k);
          // Appended after the shared pooling text, with its own leading newline so that it starts
          // a fresh line.
          out += "\npad_value: " + npu_utils::debug(k.pad_value);
        }),

    detail::define_kind<Conv2dTranspose>(
        [](const Conv2dTranspose& k, TensorLists& t) {
          // Arguments are appended from left to right. With input 5, filter 6, bias 7 and output
          // 8, the input list grows by 5, 6, 7 and the output list by 8. The bias is a plain
          // index, not an optional one, so it is appended whatever value it holds.
          t.in(k.input, k.filter, k.bias);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const Conv2dTranspose& k) {
          // The padding line has no label of its own; it is just the debug form of the value.
          // Tensor indices are left out of the summary.
          out += fmt::format("{}\n{}\nstride: {}, dilation: {},\nclipping: {}\ngroups: {}", name,
                             npu_utils::debug(k.padding), display(k.stride), display(k.dilation),
                             display(k.clipping), k.groups);
        }),

    detail::define_kind<Conv2d>(
        [](const Conv2d& k, TensorLists& t) {
          // Keeps the order input, filter, bias, the same as for the transposed form, so code that
          // reads inputs by position can treat the two alike.
          t.in(k.input, k.filter, k.bias);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const Conv2d& k) {
          // The clipping line ends in a comma here but not in Conv2dTranspose. Merging the two
          // format strings would change the printed text of one of them.
          out += fmt::format("{}\n{}\nstride: {}, dilation: {},\nclipping: {},\ngroups: {}", name,
                             npu_utils::debug(k.padding), display(k.stride), display(k.dilation),
                             display(k.clipping), k.groups);
        }),

    detail::define_kind<DepthwiseConv2d>(
        [](const DepthwiseConv2d& k, TensorLists& t) {
          // Three inputs, as for Conv2d, with the bias in third place.
          t.in(k.input, k.filter, k.bias);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const DepthwiseConv2d& k) {
          // Ends after clipping, since the record has no groups to print.
          out += fmt::format("{}\n{}\nstride: {}, dilation: {},\nclipping: {}", name,
                             npu_utils::debug(k.padding), display(k.stride), display(k.dilation),
                             display(k.clipping));
        }),

    detail::define_kind<LowLevelConv2d>(
        [](const LowLevelConv2d& k, TensorLists& t) {
          t.in(k.input, k.filter, k.bias);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const LowLevelConv2d& k) {
          // Passes the whole record on. The same helper name also serves LowLevelDepthwiseConv2d,
          // whose members have the same names and types.
          low_level_conv(out, name, k);
        }),

    detail::define_kind<LowLevelDepthwiseConv2d>(
        [](const LowLevelDepthwiseConv2d& k, TensorLists& t) {
          // The original shapes in this record describe tensors but are not tensor indices, so
          // they take no part in the lists.
          t.in(k.input, k.filter, k.bias);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const LowLevelDepthwiseConv2d& k) {
          low_level_conv(out, name, k);
        }),

    detail::define_kind<FullyConnected>(
        [](const FullyConnected& k, TensorLists& t) {
          t.in(k.input, k.filter, k.bias);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const FullyConnected& k) {
          // Clipping is the only parameter of this kind, so the summary is the name and one more
          // line.
          out += fmt::format("{}\nclipping: {}", name, display(k.clipping));
        }),

    detail::define_kind<MatMul>([](const MatMul& k, TensorLists& t) {
      // Gives define_kind only the tensor function. MatMul has no parameters that a summary could
      // add.
      t.in(k.lhs, k.rhs);
      t.out(k.output);
    }),

    detail::define_kind<Gemm>(
        [](const Gemm& k, TensorLists& t) {
          // The bias comes third, after both factors, and is appended even when beta is zero: the
          // list follows the fields and not the arithmetic.
          t.in(k.lhs, k.rhs, k.bias);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const Gemm& k) {
          // The floats go through display_f32 and the flags through boolean instead of straight
          // into fmt, so the helpers decide how those values look in the text.
          out += fmt::format("{}\nalpha: {}\nbeta: {}\ntrans_a: {}\ntrans_b : {}", name,
                             npu_utils::display_f32(k.alpha), npu_utils::display_f32(k.beta),
                             boolean(k.trans_a), boolean(k.trans_b));
        }),

    detail::define_kind<LowLevelMaxPool2d>(
        [](const LowLevelMaxPool2d& k, TensorLists& t) {
          // Unlike MaxPool2d, this pooling kind reads a filter tensor, so it has two inputs.
          t.in(k.input, k.filter);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const LowLevelMaxPool2d& k) {
          // Prints the original shapes as input, filter, output, although the record stores the
          // filter shape ahead of the others. The summary order is set here alone and does not
          // follow the wire order.
          out += fmt::format(
              "{}\nhorizontal_padding: {}\nstride: {}, dilation: {}\noriginal_input_shape: {}\n"
              "original_filter_shape: {}\noriginal_output_shape: {}\nclipping: {}",
              name, pair(k.horizontal_padding), display(k.stride), display(k.dilation),
              display(k.original_input_shape), display(k.original_filter_shape),
              display(k.original_output_shape), display(k.clipping));
        }),

    detail::define_kind<AnnotateBias>([](const AnnotateBias& k, TensorLists& t) {
      // Has no summary function, so the scales do not reach the text through this entry. They are
      // still part of the layout above.
      t.in(k.input);
      t.out(k.output);
    }),

    detail::define_kind<ImageToColumn>(
        [](const ImageToColumn& k, TensorLists& t) {
          t.in(k.input);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const ImageToColumn& k) {
          // The filter_shape field is not printed, so two records that differ only in it give the
          // same summary.
          out += fmt::format("{}\n{}\nstride: {}, dilation: {}", name, npu_utils::debug(k.padding),
                             display(k.stride), display(k.dilation));
        }),

    detail::define_kind<Einsum>(
        [](const Einsum& k, TensorLists& t) {
          // With inputs 4 and 7 and a bias_opt of 9, the list receives 4 and 7 only. Code that has
          // to follow the bias must read it from the record, because a walk over this table's
          // inputs does not report it.
          t.in(k.inputs);  // the optional bias is not an input of its own
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const Einsum& k) {
          // Leaves out the bias and its equation. The output equation is a single string and goes
          // through debug_str, while the input equations are printed as a list.
          out += fmt::format("{}\ninput_equations: {}\noutput_equation: {}", name,
                             list(k.input_equations), npu_utils::debug_str(k.output_equation));
        }),

    detail::define_kind<Conv>(
        [](const Conv& k, TensorLists& t) {
          t.in(k.input, k.filter, k.bias);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const Conv& k) {
          // Has the line structure of Conv2d, but the three geometry values are vectors and so are
          // printed with list. An empty vector is not treated specially here.
          out += fmt::format("{}\n{}\nstride: {}, dilation: {},\nclipping: {},\ngroups: {}", name,
                             list(k.general_padding), list(k.general_stride),
                             list(k.general_dilation), display(k.clipping), k.groups);
        }),

    detail::define_kind<ConvTranspose>(
        [](const ConvTranspose& k, TensorLists& t) {
          t.in(k.input, k.filter, k.bias);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const ConvTranspose& k) {
          // Stops at clipping. The groups value is in the record and its layout but not in this
          // text, so it cannot be read back from a summary.
          out += fmt::format("{}\n{}\nstride: {}, dilation: {},\nclipping: {}", name,
                             list(k.general_padding), list(k.general_stride),
                             list(k.general_dilation), display(k.clipping));
        }),

    detail::define_kind<LowLevelEinsum>(
        [](const LowLevelEinsum& k, TensorLists& t) {
          // Takes exactly one input and one filter, in contrast to the open-ended inputs of
          // Einsum.
          t.in(k.input, k.filter);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const LowLevelEinsum& k) {
          // The equations are lists of strings in this kind, even for the output, so all three use
          // list. The broadcast modes use a helper of their own, letters.
          out += fmt::format(
              "{}\ninput_equation: {}\nfilter_equation: {}\noutput_equation: {}\n"
              "input_broadcast: {}\nfilter_broadcast: {}\noutput_broadcast: {}",
              name, list(k.input_equation), list(k.filter_equation), list(k.output_equation),
              letters(k.input_broadcast), letters(k.filter_broadcast), letters(k.output_broadcast));
        }),

    detail::define_kind<BcqConv>(
        [](const BcqConv& k, TensorLists& t) {
          // Four inputs, with both weights between the input and the bias. The bias is therefore
          // at position 3 counted from zero, not 2 as in Conv.
          t.in(k.input, k.binary_weight, k.weight, k.bias);
          t.out(k.output);
        },
        [](std::string& out, std::string_view name, const BcqConv& k) {
          // The one kind whose clipping prints in its debug form.
          out +=
              fmt::format("{}\npaddings: {}\nstrides: {}\ndilations: {}\nclipping: {}\ngroups: {}",
                          name, list(k.paddings), list(k.strides), list(k.dilations),
                          npu_utils::debug(k.clipping), k.groups);
        }),

    detail::define_kind<BcqLinear>([](const BcqLinear& k, TensorLists& t) {
      // Same four inputs in the same order as BcqConv, so positions agree between the two kinds.
      // No summary function is given.
      t.in(k.input, k.binary_weight, k.weight, k.bias);
      t.out(k.output);
    }),

};

}  // namespace

// The one way into the table from outside, since the array itself sits in an unnamed namespace.
std::span<const KindOps> convolution_kinds() {
  // The span takes its length from the array, so a new entry needs no change here. The array has
  // static storage, which keeps the returned view valid for the whole run of the program.
  return kConvolutionKinds;
}

}  // namespace npu_ir::op
