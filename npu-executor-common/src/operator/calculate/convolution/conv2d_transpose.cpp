// The transposed two-dimensional convolution over 8-bit tensors: the input
// spread by the stride and bordered by the kernel size less one, the filter
// turned by 180 degrees, a stride-1 convolution, and the output's window
// cut from its result.
#include "npu-alu/src/quantization/convolution.h"
#include "npu-alu/src/tensor/conv_operands.h"
#include "npu-executor-common/src/operator/calculate/convolution/convolution_arms.h"
#include "npu-executor-common/src/operator/calculate/convolution/window_operands.h"

namespace npu_executor {

using npu_ir::OperatorOption;
using npu_ir_common::Buffer;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_utils::Result;
namespace nd = npu_utils::nd;
using namespace window_operands;  // NOLINT: the family's own helpers

namespace {

// Each input element is meant to add a stride-spaced copy of the kernel to the output, and a plain
// convolution over the spread, bordered input with the turned filter gives the same sums. For
// height 3, stride 2 and kernel 3, the spread height is 5, the borders of 2 make it 9, and the
// stride-1 pass leaves 7, which is (3 - 1) x 2 + 3.
template <typename T>
Result<Buffer> transpose_of(const Tensor& input, const Tensor& filter, const Tensor& bias,
                            const Tensor& output, const Conv2dWindow& w) {
  if (w.dilation.height != 1 || w.dilation.width != 1)
    return npu_utils::fail("TODO: transpose conv dilation HeightWidth {{ height: {}, width: {} }}",
                           w.dilation.height, w.dilation.width);
  const QuantisedOperands q = TRY(quantised_operands(input, filter, output));
  const npu_alu::ConvRequantParams params = TRY(q.requant());
  const nd::View<T> in_view = TRY(nhwc_view<T>(input));
  // The gaps between spread elements and the borders around them hold the input's zero point,
  // which stands for a real 0, so they add nothing to the sums.
  const T fill = TRY(pad_value_of<T>(q.input_zero_point));
  // The sizes are asked of labelled shapes only: other kinds carry no axes.
  TRY(labeled_of(filter));
  const std::uint64_t kh = TRY(filter.shape().height());
  const std::uint64_t kw = TRY(filter.shape().width());
  const std::size_t h = in_view.shape()[1], wd = in_view.shape()[2];
  // Zero sizes must stop here, because kh - 1, kw - 1, h - 1 and wd - 1 below are unsigned and
  // would wrap around.
  if (kh == 0 || kw == 0 || h == 0 || wd == 0)
    return npu_utils::fail("Conv2dTranspose of an empty input or kernel");

  const std::array<T, 1> fills{fill};
  const nd::Array<T> spread =
      TRY(npu_alu::dilate_height_width<T>(in_view, w.stride.height, w.stride.width, fills));
  // A border of kernel size less one lets the window overlap the first and last input elements by
  // a single row or column, so every partial overlap reaches the full result.
  const auto border_h = static_cast<std::int64_t>(kh - 1);
  const auto border_w = static_cast<std::int64_t>(kw - 1);
  const nd::Array<T> bordered = TRY(
      npu_alu::pad_height_width<T>(spread.view(), border_h, border_h, border_w, border_w, fill));
  const nd::View<T> filter_view = TRY(nhwc_view<T>(filter));
  const nd::Array<T> turned = npu_alu::flip_height_width<T>(filter_view);
  const nd::View<std::int32_t> bias_view = TRY(bias.aligned_view<std::int32_t>());
  TRY(check_filter_and_bias(filter_view.shape(), bias_view.len(), w.groups));

  const npu_ir_common::LabeledShape* out_shape = TRY(labeled_of(output));
  const std::uint64_t out_h = TRY(output.shape().height());
  const std::uint64_t out_w = TRY(output.shape().width());
  // The crop window must lie inside the full result before anything runs.
  const std::uint64_t full_h = (h - 1) * w.stride.height + kh;
  const std::uint64_t full_w = (wd - 1) * w.stride.width + kw;
  // The crop's subtractions further down are unsigned and rely on this check to stay at or above
  // zero.
  if (w.padding.top + out_h > full_h || w.padding.left + out_w > full_w)
    return npu_utils::fail(
        "the output window {}x{} at ({}, {}) leaves the transposed convolution's {}x{}", out_h,
        out_w, w.padding.top, w.padding.left, full_h, full_w);
  // Stride and dilation are 1 here because the stride was already spent on spreading the input;
  // using it again would skip results.
  const nd::Array<T> full =
      TRY(npu_alu::quantized_conv2d<T>(params, bordered.view(), turned.view(),
                                       bias_view.to_owned().view(), {1, 1}, {1, 1}, w.groups));
  const auto i64 = [](std::uint64_t v) { return static_cast<std::int64_t>(v); };
  // Negative borders cut instead of pad. With a full height of 7, a top of 1 and an output height
  // of 5, 1 row goes from the top and 7 - 1 - 5 = 1 from the bottom, so the bottom and right
  // follow from the output's sizes.
  nd::Array<T> cropped = TRY(npu_alu::pad_height_width<T>(
      full.view(), -i64(w.padding.top), -i64(full_h - w.padding.top - out_h), -i64(w.padding.left),
      -i64(full_w - w.padding.left - out_w), fill));
  // The result is in N, H, W, C up to here; the output's labelled shape decides the order in which
  // its bytes are laid out.
  return into_output_order(std::move(cropped), *out_shape);
}

}  // namespace

Result<Buffer> calculate_conv2d_transpose(const Tensor& input, const Tensor& filter,
                                          const Tensor& bias, const Tensor& output,
                                          const Conv2dWindow& window) {
  return for_8bit_type(
      input, [&]<typename T>() { return transpose_of<T>(input, filter, bias, output, window); });
}

Result<Buffer> calculate_conv2d_transpose(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::Conv2dTranspose>(option);
  const ConvTensors t = TRY(conv_tensors(op, tensors));
  // Float tensors have no transposed body, so any operands other than the 8-bit quantised set end
  // in this error.
  if (t.kinds != ConvOperands::Quantised)
    return npu_utils::fail("not implemented: Conv2dTranspose");
  // Only the top and left paddings place the output's window.
  return calculate_conv2d_transpose(*t.input, *t.filter, *t.bias, *t.output,
                                    {op.padding, op.stride, op.dilation, op.groups});
}

}  // namespace npu_executor
