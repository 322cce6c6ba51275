// The depthwise convolution bodies and the DepthwiseConv2d arm: output
// channel c reads input channel c only, the filter [C, KH, KW, N] with a
// Channel of 1 is read as [KH, KW, N].
#include "npu-alu/src/alu/float_convolution.h"
#include "npu-alu/src/quantization/depthwise_convolution.h"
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

// The filter as [KH, KW, output channels] and the bias, checked against
// the input's channels before any arithmetic.
template <typename T, typename B>
Result<nd::View<T>> depthwise_filter(const Tensor& filter, std::size_t input_channels,
                                     std::size_t bias_len) {
  const npu_ir_common::LabeledShape* shape = TRY(labeled_of(filter));
  // The filter may store its axes in any order, so the permutation is worked out from the labels
  // and the view is always read as Channel, Height, Width, N from here on.
  const std::vector<std::size_t> order =
      TRY(npu_ir_common::check_compatible(shape->axes(), npu_ir_common::CHWN_AXES()));
  const nd::View<T> chwn = TRY(filter.aligned_view<T>()).permuted_axes(order);
  // Taking entry 0 of the channel axis at the end needs that axis to hold at least one entry.
  if (chwn.shape()[0] == 0) return npu_utils::fail("a depthwise filter of 0 channels");
  const std::size_t outputs = chwn.shape()[3];
  // Each filter serves exactly one input channel, so N must match the input's channels: 32 filters
  // over 32 channels pass, 64 over 32 are refused.
  if (outputs != input_channels)
    return npu_utils::fail("filter depth({}) is not equal to input depth({}).", outputs,
                           input_channels);
  // Only a bias that is too short is refused; a longer one passes on to the kernel whole.
  if (bias_len < outputs)
    return npu_utils::fail("index out of bounds: the bias holds {} values for {} output channels",
                           bias_len, outputs);
  // Drops the channel axis and leaves a [KH, KW, N] view over the filter's own storage, so nothing
  // is copied yet and the filter tensor must outlive it.
  return chwn.index_axis(0, 0);
}

// The 8-bit body: operands are checked and the input padded first, then the kernel sums and
// requantises in one call. The bias is read as 32-bit integers whatever T is.
template <typename T>
Result<Buffer> depthwise_array_of(const Tensor& input, const Tensor& filter, const Tensor& bias,
                                  const Tensor& output, const Conv2dWindow& w) {
  TRY(check_strides_and_groups(w));
  const QuantisedOperands q = TRY(quantised_operands(input, filter, output));
  const npu_alu::ConvRequantParams params = TRY(q.requant());
  const nd::View<T> in_view = TRY(nhwc_view<T>(input));
  // The border takes the input's zero point, the stored value that stands for real 0. Padding with
  // a plain 0 would shift every window that touches the border when the zero point is, say, 128.
  const T fill = TRY(pad_value_of<T>(q.input_zero_point));
  const nd::View<std::int32_t> bias_view = TRY(bias.aligned_view<std::int32_t>());
  // The doubled parentheses keep the comma between the template arguments from splitting the TRY
  // macro's argument.
  const nd::View<T> kernel =
      TRY((depthwise_filter<T, std::int32_t>(filter, in_view.shape()[3], bias_view.len())));
  // The kernel call below has no padding argument, so the border must already be part of its
  // input.
  const nd::Array<T> padded = TRY(pad_spatial(in_view, w.padding, fill));
  nd::Array<T> result = TRY(npu_alu::quantized_depthwise_conv2d<T>(
      params, padded.view(), kernel.to_owned().view(), bias_view.to_owned().view(),
      {w.stride.height, w.stride.width, w.dilation.height, w.dilation.width, 1}));
  // The output tensor supplies the axis order here; the values come from the kernel's result
  // alone.
  return into_output_order(std::move(result), *TRY(labeled_of(output)));
}

// The float body follows the same steps without requantisation: the bias shares the element type
// T, and the border is plain zero because floats carry no zero point.
template <typename T>
Result<Buffer> float_depthwise_of(const Tensor& input, const Tensor& filter, const Tensor& bias,
                                  const Tensor& output, const Conv2dWindow& w) {
  TRY(check_strides_and_groups(w));
  const nd::View<T> in_view = TRY(nhwc_view<T>(input));
  const nd::View<T> bias_view = TRY(bias.aligned_view<T>());
  const nd::View<T> kernel =
      TRY((depthwise_filter<T, T>(filter, in_view.shape()[3], bias_view.len())));
  const nd::Array<T> padded = TRY(pad_spatial(in_view, w.padding, T{}));
  nd::Array<T> result = TRY(npu_alu::alu::depthwise_conv2d<T>(
      padded.view(), kernel.to_owned().view(), bias_view.to_owned().view(), w.stride.height,
      w.stride.width, w.dilation.height, w.dilation.width));
  return into_output_order(std::move(result), *TRY(labeled_of(output)));
}

}  // namespace

Result<Buffer> depthwise_conv2d_array(const Tensor& input, const Tensor& filter, const Tensor& bias,
                                      const Tensor& output, const Conv2dWindow& window) {
  // The element type is picked from the input alone, and the body then reads the filter as that
  // same type.
  return for_8bit_type(input, [&]<typename T>() {
    return depthwise_array_of<T>(input, filter, bias, output, window);
  });
}

Result<Buffer> calculate_depthwise_conv2d(const Tensor& input, const Tensor& filter,
                                          const Tensor& bias, const Tensor& output,
                                          const Conv2dWindow& window) {
  return for_float_type(input, [&]<typename T>() {
    return float_depthwise_of<T>(input, filter, bias, output, window);
  });
}

// Resolves the record's operands from the tensor map, then picks the 8-bit or float path by their
// kinds. The float call reaches the overload above, which takes tensors instead of a record.
Result<Buffer> calculate_depthwise_conv2d(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::DepthwiseConv2d>(option);
  const ConvTensors t = TRY(conv_tensors(op, tensors));
  const Conv2dWindow window{op.padding, op.stride, op.dilation, 1};
  switch (t.kinds) {
    case ConvOperands::Quantised:
      return depthwise_conv2d_array(*t.input, *t.filter, *t.bias, *t.output, window);
    case ConvOperands::Float:
      return calculate_depthwise_conv2d(*t.input, *t.filter, *t.bias, *t.output, window);
    // Unsupported operand kinds leave the switch and end in the error below.
    case ConvOperands::Other:
      break;
  }
  return npu_utils::fail("not implemented: DepthwiseConv2d");
}

}  // namespace npu_executor
