// The two-dimensional convolution bodies and the Conv2d arm.
#include <array>
#include <limits>

#include "npu-alu/src/alu/float_convolution.h"
#include "npu-alu/src/quantization/convolution.h"
#include "npu-alu/src/requant_params.h"
#include "npu-executor-common/src/operator/calculate/convolution/convolution_arms.h"
#include "npu-executor-common/src/operator/calculate/convolution/window_operands.h"

namespace npu_executor {

using npu_ir::OperatorOption;
using npu_ir_common::AxisSizeMap;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_utils::Result;
namespace nd = npu_utils::nd;
using namespace window_operands;  // NOLINT: the family's own helpers

namespace {

// The kernels read their operands in place; only padding needs a copy.
bool is_unpadded(const npu_ir_common::Padding& p) {
  return p.top == 0 && p.left == 0 && p.bottom == 0 && p.right == 0;
}

template <typename T>
Result<Buffer> conv2d_array_of(const Tensor& input, const Tensor& filter, const Tensor& bias,
                               const Tensor& output, const Conv2dWindow& w) {
  TRY(check_strides_and_groups(w));
  const QuantisedOperands q = TRY(quantised_operands(input, filter, output));
  const npu_alu::ConvRequantParams params = TRY(q.requant());
  // The input's Group axis, if any, joins its channels.
  Tensor grouped = input;
  const npu_ir_common::LabeledShape* in_shape = TRY(labeled_of(input));
  grouped.set_shape(TRY(in_shape->into_implicit_groups_shape()));
  const nd::View<T> in_view = TRY(nhwc_view<T>(grouped));
  const T fill = TRY(pad_value_of<T>(q.input_zero_point));
  const nd::View<T> filter_view = TRY(nhwc_view<T>(filter));
  const nd::View<std::int32_t> bias_view = TRY(bias.aligned_view<std::int32_t>());
  TRY(check_filter_and_bias(filter_view.shape(), bias_view.len(), w.groups));
  const bool unpadded = is_unpadded(w.padding);
  const nd::Array<T> padded =
      unpadded ? nd::Array<T>() : TRY(pad_spatial(in_view, w.padding, fill));
  nd::Array<T> result = TRY(npu_alu::quantized_conv2d<T>(
      params, unpadded ? in_view : padded.view(), filter_view, bias_view,
      {w.stride.height, w.stride.width}, {w.dilation.height, w.dilation.width}, w.groups));

  const npu_ir_common::LabeledShape* out_shape = TRY(labeled_of(output));
  return into_output_order(std::move(result), TRY(out_shape->into_implicit_groups_shape()));
}

template <typename T>
Result<Buffer> float_conv2d_of(const Tensor& input, const Tensor& filter, const Tensor& bias,
                               const Tensor& output, const Conv2dWindow& w) {
  if (w.groups != 1) return npu_utils::fail("Group convolution is not supported yet");
  TRY(check_strides_and_groups(w));
  const nd::View<T> in_view = TRY(nhwc_view<T>(input));
  const nd::View<T> filter_view = TRY(nhwc_view<T>(filter));
  const nd::View<T> bias_view = TRY(bias.aligned_view<T>());
  TRY(check_filter_and_bias(filter_view.shape(), bias_view.len(), 1));
  const bool unpadded = is_unpadded(w.padding);
  const nd::Array<T> padded = unpadded ? nd::Array<T>() : TRY(pad_spatial(in_view, w.padding, T{}));
  nd::Array<T> result = TRY(npu_alu::alu::conv2d<T>(unpadded ? in_view : padded.view(), filter_view,
                                                    bias_view, w.stride.height, w.stride.width,
                                                    w.dilation.height, w.dilation.width));
  return into_output_order(std::move(result), *TRY(labeled_of(output)));
}

}  // namespace

Result<Buffer> conv2d_array(const Tensor& input, const Tensor& filter, const Tensor& bias,
                            const Tensor& output, const Conv2dWindow& window) {
  if (input.element_type().kind() == ElementKind::Int8)
    return conv2d_array_of<std::int8_t>(input, filter, bias, output, window);
  return conv2d_array_of<std::uint8_t>(input, filter, bias, output, window);
}

Result<Buffer> calculate_conv2d(const Tensor& input, const Tensor& filter, const Tensor& bias,
                                const Tensor& output, const Conv2dWindow& window) {
  if (input.element_type().kind() == ElementKind::Bfloat16)
    return float_conv2d_of<npu_utils::bf16>(input, filter, bias, output, window);
  return float_conv2d_of<float>(input, filter, bias, output, window);
}

Result<Buffer> calculate_conv2d(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::Conv2d>(option);
  const ConvTensors t = TRY(conv_tensors(op, tensors));
  const Conv2dWindow window{op.padding, op.stride, op.dilation, op.groups};
  switch (t.kinds) {
    case ConvOperands::Quantised:
      return conv2d_array(*t.input, *t.filter, *t.bias, *t.output, window);
    case ConvOperands::Float:
      return calculate_conv2d(*t.input, *t.filter, *t.bias, *t.output, window);
    case ConvOperands::Other:
      break;
  }
  return npu_utils::fail("not implemented: Conv2d");
}

}  // namespace npu_executor
