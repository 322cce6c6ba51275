// MaxPool2d (window maxima over the input's real values, written back into
// the output's element type) and AveragePool2d (f32 and bf16 window means;
// 8-bit means as a depthwise convolution with a constant filter).
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include "npu-alu/src/alu/pooling.h"
#include "npu-executor-common/src/operator/calculate/convolution/convolution_arms.h"
#include "npu-executor-common/src/operator/calculate/convolution/window_operands.h"
#include "npu-utils/src/printed.h"

namespace npu_executor {

using npu_ir::OperatorOption;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_utils::Result;
namespace nd = npu_utils::nd;

namespace {

// Decides which pad max pooling uses, so it also counts Float16 and Float64, which have no direct
// path below and are pooled through f64.
bool is_float_kind(ElementKind kind) {
  return kind == ElementKind::Float32 || kind == ElementKind::Bfloat16 ||
         kind == ElementKind::Float16 || kind == ElementKind::Float64;
}

// Min pads with the lowest value the output can hold: minus infinity for
// floats, the low end of a single quantisation range otherwise.
Result<double> max_pool_pad(npu_ir_common::PadValue pad, const npu_ir_common::ElementType& out) {
  // The pad is a real value, not a stored one: 0.0 here means the number zero, whatever the zero
  // point of the element type.
  if (pad == npu_ir_common::PadValue::Zero) return 0.0;
  if (is_float_kind(out.kind())) return -std::numeric_limits<double>::infinity();
  // Minus infinity has no quantised form, so the lowest representable real value takes its place.
  // It can't exceed any value the output can hold, so a padded position never raises a window's
  // maximum above what the output could store.
  const auto range = out.try_quantization_range();
  if (!range)
    return npu_utils::fail("MaxPool2d pads with the minimum of {}, which has no single range",
                           npu_utils::debug(out));
  return range->first;
}

// The maxima of an f32 input for an f32 output, taken over the floats: the
// same maxima as over their f64 values, without widening every element and
// copying an unpadded input. A NaN comes out quiet, as through f64.
Result<nd::Array<float>> float_max_pool2d(const Tensor& input, std::span<const std::size_t> order,
                                          const npu_ir_common::Padding& padding, float pad,
                                          const std::array<std::size_t, 4>& sizes,
                                          const npu_alu::alu::PoolWindow& window) {
  const nd::View<float> nhwc = TRY(input.view<float>()).permuted_axes(order);
  std::optional<nd::Array<float>> padded;
  // A view of other than four axes goes to pad_spatial even without padding, because the axis
  // check is made there and its error is returned before the pooling runs.
  if (padding != npu_ir_common::Padding{} || nhwc.ndim() != 4)
    padded = TRY(window_operands::pad_spatial(nhwc, padding, pad));
  // The padded array, when there is one, owns the storage this view reads, so it has to live until
  // the pooling returns.
  nd::Array<float> pooled =
      TRY(npu_alu::alu::max_pool2d(padded ? padded->view() : nhwc, sizes, window));
  // Sets the top mantissa bit, which marks a NaN as quiet, and keeps its sign and payload:
  // 0x7f800001 becomes 0x7fc00001.
  for (float& x : pooled.as_mut_span())
    if (std::isnan(x)) x = std::bit_cast<float>(std::bit_cast<std::uint32_t>(x) | 0x00400000u);
  return pooled;
}

}  // namespace

// The largest weight from 1 to 255 for which a window full of 255s still sums within an int32. Up
// to 33025 elements get 255; 100000 elements get 84, since 100000 * 84 * 255 = 2142000000 is below
// 2147483647. Past 8421504 elements the quotient truncates to 0 and the clamp raises it to 1,
// where that bound no longer holds.
std::int32_t average_pool_weight(std::uint64_t count) {
  const double q = std::trunc((2147483647.0 / 255.0) / static_cast<double>(count));
  return static_cast<std::int32_t>(std::clamp(q, 1.0, 255.0));
}

// Builds a filter whose weights each stand for 1 / count, so that convolving with it gives the
// window mean. A 3x3 window has count 9 and weight 255, hence scale 1 / 2295, and 255 / 2295 = 1 /
// 9.
Result<AveragingWindow> averaging_window(const Tensor& input,
                                         std::array<std::uint64_t, 4> filter_nhwc) {
  const bool is_i8 = input.element_type().kind() == ElementKind::Int8;
  // The first size is the number of output channels and isn't part of a window, so it stays out of
  // the count.
  const std::uint64_t count = filter_nhwc[1] * filter_nhwc[2] * filter_nhwc[3];
  const std::int32_t q = average_pool_weight(count);
  const double filter_scale = 1.0 / (static_cast<double>(count) * q);
  // The input's scale is read before the filter's type is made.
  if (input.element_type().scales().size() != 1)
    return npu_utils::fail("the input of an 8-bit window mean needs one scale");
  const npu_ir_common::ElementType filter_type =
      is_i8 ? TRY(npu_ir_common::ElementType::int8_from_scale(-128, filter_scale))
            : TRY(npu_ir_common::ElementType::uint8_from_scale(0, filter_scale));
  // The bias takes the scale of the int32 products, filter scale times input scale, as quantised
  // convolutions expect; its values are all zero.
  const npu_ir_common::ElementType bias_type = TRY(
      npu_ir_common::ElementType::int32_from_scale(filter_scale * input.element_type().scale()));
  // The i8 filter has zero point -128, so the weight is stored shifted down by 128: 255 becomes
  // 127, and subtracting the zero point gives 255 again.
  const auto stored = static_cast<std::uint8_t>(is_i8 ? q - 128 : q);
  const std::uint64_t out_channels = filter_nhwc[0];
  Tensor filter = TRY(
      Tensor::create(npu_ir_common::LabeledShape::from_nhwc_array(filter_nhwc), filter_type,
                     Buffer::from_vec(std::vector<std::uint8_t>(out_channels * count, stored))));
  Tensor bias =
      TRY(Tensor::create(npu_ir_common::LabeledShape::from_single_size(out_channels), bias_type,
                         Buffer::from_vec(std::vector<std::int32_t>(out_channels, 0))));
  return AveragingWindow{std::move(filter), std::move(bias)};
}

Result<Buffer> calculate_max_pool2d(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::MaxPool2d>(option);
  const Tensor* input = TRY(tensors.get(op.input));
  const Tensor* output = TRY(tensors.get(op.output));
  // Worked out even when all padding amounts are zero, so an output type without a single range is
  // refused under minimum padding either way.
  const double pad = TRY(max_pool_pad(op.pad_value, output->element_type()));
  const npu_ir_common::LabeledShape* in_shape = TRY(window_operands::labeled_of(*input));
  const npu_ir_common::LabeledShape* out_shape = TRY(window_operands::labeled_of(*output));
  const std::vector<std::size_t> in_order =
      TRY(npu_ir_common::check_compatible(in_shape->axes(), npu_ir_common::NHWC_AXES()));
  const std::vector<std::size_t> out_order =
      TRY(npu_ir_common::check_compatible(out_shape->axes(), npu_ir_common::NHWC_AXES()));
  const std::vector<std::uint64_t> out_sizes = out_shape->sizes();
  const std::array<std::size_t, 4> nhwc_out{out_sizes[out_order[0]], out_sizes[out_order[1]],
                                            out_sizes[out_order[2]], out_sizes[out_order[3]]};

  const npu_alu::alu::PoolWindow window{op.kernel.height, op.kernel.width,    op.stride.height,
                                        op.stride.width,  op.dilation.height, op.dilation.width};
  // The inverse of out_order, from N, H, W, C back to the output's axes. For an N, C, H, W output,
  // out_order is {0, 2, 3, 1} and this is {0, 3, 1, 2}.
  const std::vector<std::size_t> back =
      TRY(npu_ir_common::check_compatible(npu_ir_common::NHWC_AXES(), out_shape->axes()));
  // The copy supplies the output's shape and element type, in which the assignments below store
  // the maxima.
  Tensor result = *output;
  // Both sides must be f32; an f32 input with a bf16 output, for example, takes the f64 path.
  if (input->element_type().kind() == ElementKind::Float32 &&
      output->element_type().kind() == ElementKind::Float32) {
    TRY(result.assign_array(TRY(float_max_pool2d(*input, in_order, op.padding,
                                                 static_cast<float>(pad), nhwc_out, window))
                                .view()
                                .permuted_axes(back)
                                .to_owned()));
    return result.buffer();
  }
  // Comparing real values lets input and output differ in scale and zero point.
  const nd::Array<double> values = TRY(input->to_f64_array());
  const nd::Array<double> padded =
      TRY(window_operands::pad_spatial(values.view().permuted_axes(in_order), op.padding, pad));
  nd::Array<double> pooled = TRY(npu_alu::alu::max_pool2d(padded.view(), nhwc_out, window));
  TRY(result.assign_f64_array(pooled.view().permuted_axes(back).to_owned()));
  return result.buffer();
}

namespace {

Result<Buffer> quantised_average(const Tensor& input, const Tensor& output,
                                 const npu_ir::op::AveragePool2d& op) {
  const std::uint64_t channels = TRY(input.shape().channel());
  // One filter of depth 1 per channel, so channels are averaged separately. The weights are fixed,
  // so a window over the border still divides by the whole kernel area.
  const AveragingWindow window =
      TRY(averaging_window(input, {channels, op.kernel.height, op.kernel.width, 1}));
  return depthwise_conv2d_array(input, window.filter, window.bias, output,
                                {op.padding, op.stride, op.dilation, 1});
}

template <typename T>
Result<Buffer> float_average(const Tensor& input, const Tensor& output,
                             const npu_ir::op::AveragePool2d& op) {
  const nd::View<T> in_view = TRY(window_operands::nhwc_view<T>(input));
  // The zeros become ordinary elements of the array, and average_pool2d isn't told which ones are
  // padding.
  const nd::Array<T> padded = TRY(window_operands::pad_spatial(in_view, op.padding, T{}));
  const npu_ir_common::LabeledShape* out_shape = TRY(window_operands::labeled_of(output));
  const std::vector<std::size_t> out_order =
      TRY(npu_ir_common::check_compatible(out_shape->axes(), npu_ir_common::NHWC_AXES()));
  const std::vector<std::uint64_t> sizes = out_shape->sizes();
  nd::Array<T> result = TRY(npu_alu::alu::average_pool2d<T>(
      padded.view(),
      {sizes[out_order[0]], sizes[out_order[1]], sizes[out_order[2]], sizes[out_order[3]]},
      {op.kernel.height, op.kernel.width, op.stride.height, op.stride.width, 1, 1}));
  return window_operands::into_output_order(std::move(result), *out_shape);
}

}  // namespace

Result<Buffer> calculate_average_pool2d(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::AveragePool2d>(option);
  const Tensor* input = TRY(tensors.get(op.input));
  const Tensor* output = TRY(tensors.get(op.output));
  const ElementKind kind = input->element_type().kind();
  // Differing input and output kinds skip the switch and end in the same error as an unsupported
  // kind.
  if (output->element_type().kind() == kind) {
    switch (kind) {
      case ElementKind::Uint8:
      case ElementKind::Int8:
        return quantised_average(*input, *output, op);
      case ElementKind::Float32:
        return float_average<float>(*input, *output, op);
      case ElementKind::Bfloat16:
        return float_average<npu_utils::bf16>(*input, *output, op);
      default:
        break;
    }
  }
  return npu_utils::fail("not implemented: AveragePool2D");
}

}  // namespace npu_executor
