// The operands of the window operators in the N, H, W, C order their
// kernels read: a labeled tensor's view re-ordered, spatial padding, and a
// result re-ordered into the output's axes as its bytes.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "npu-alu/src/alu/kept_floats.h"
#include "npu-alu/src/requant_params.h"
#include "npu-executor-common/src/operator/calculate/convolution/convolution_arms.h"
#include "npu-ir-common/src/buffer/buffer_view.h"
#include "npu-ir-common/src/shape/static_tables.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-utils/src/invariant.h"
#include "npu-utils/src/ndarray/pad.h"
#include "npu-utils/src/numbers/bf16.h"

namespace npu_executor::window_operands {

namespace nd = npu_utils::nd;
using npu_ir_common::Buffer;
using npu_ir_common::Tensor;
using npu_utils::Result;

inline Result<const npu_ir_common::LabeledShape*> labeled_of(const Tensor& t) {
  if (!t.shape().is_labeled())
    return npu_utils::fail("tensor shape({}) should be a labeled shape.", to_string(t.shape()));
  return t.shape().as_labeled();
}

// The view of a labeled tensor with its axes in N, H, W, C order.
template <typename T>
Result<nd::View<T>> nhwc_view(const Tensor& t) {
  const npu_ir_common::LabeledShape* shape = TRY(labeled_of(t));
  const std::vector<std::size_t> order =
      TRY(npu_ir_common::check_compatible(shape->axes(), npu_ir_common::NHWC_AXES()));
  const nd::View<T> view = TRY(t.aligned_view<T>());
  return view.permuted_axes(order);
}

// The borders of pad_spatial after its checks, in its order.
template <typename T>
Result<std::array<nd::Border, 4>> spatial_borders(nd::View<T> nhwc,
                                                  const npu_ir_common::Padding& p) {
  const auto amount = [](std::uint64_t v) -> Result<std::int64_t> {
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return npu_utils::fail("padding of {} does not fit a signed 64-bit count", v);
    return static_cast<std::int64_t>(v);
  };
  const std::array<nd::Border, 4> borders{nd::Border{0, 0},
                                          {TRY(amount(p.top)), TRY(amount(p.bottom))},
                                          {TRY(amount(p.left)), TRY(amount(p.right))},
                                          {0, 0}};
  if (nhwc.ndim() != 4)
    return npu_utils::fail("a convolution input of {} axes, not 4", nhwc.ndim());
  return borders;
}

// Height padded by (top, bottom), width by (left, right), with `fill`.
template <typename T>
Result<nd::Array<T>> pad_spatial(nd::View<T> nhwc, const npu_ir_common::Padding& p, T fill) {
  const std::array<nd::Border, 4> borders = TRY(spatial_borders(nhwc, p));
  return nd::pad_array(nhwc, borders, fill);
}

// What pad_spatial refuses: amounts beyond a signed 64-bit count, an
// input of other than four axes.
template <typename T>
Result<void> pad_spatial_checks(nd::View<T> nhwc, const npu_ir_common::Padding& p) {
  TRY(spatial_borders(nhwc, p));
  return {};
}

// What pad_spatial checks and plans, without the padded copy: its errors.
template <typename T>
Result<void> pad_spatial_plan(nd::View<T> nhwc, const npu_ir_common::Padding& p) {
  const std::array<nd::Border, 4> borders = TRY(spatial_borders(nhwc, p));
  TRY(nd::plan_padding(nhwc.shape(), borders));
  return {};
}

// An N, H, W, C result re-ordered into the axes of `output` as its bytes.
template <typename T>
Result<Buffer> into_output_order(nd::Array<T> result, const npu_ir_common::LabeledShape& output) {
  const std::vector<std::size_t> order =
      TRY(npu_ir_common::check_compatible(npu_ir_common::NHWC_AXES(), output.axes()));
  if (result.ndim() != order.size())
    return npu_utils::fail("a convolution result of {} axes for an output of {}", result.ndim(),
                           order.size());
  // An output in N, H, W, C takes the result's elements as they are.
  if (std::is_sorted(order.begin(), order.end()))
    return npu_ir_common::into_byte_buffer(std::move(result));
  return npu_ir_common::into_byte_buffer(result.view().permuted_axes(order).to_owned());
}

// An N, C, H, W result (the plane kernels') re-ordered into the axes of
// `output` as its bytes, as into_output_order does with the same values
// in N, H, W, C.
template <typename T>
Result<Buffer> channels_first_into_output_order(nd::Array<T> result,
                                                const npu_ir_common::LabeledShape& output) {
  const std::vector<std::size_t> order =
      TRY(npu_ir_common::check_compatible(npu_ir_common::NHWC_AXES(), output.axes()));
  if (result.ndim() != order.size())
    return npu_utils::fail("a convolution result of {} axes for an output of {}", result.ndim(),
                           order.size());
  const nd::View<T> ordered = result.view().permuted_axes({0, 2, 3, 1}).permuted_axes(order);
  if (ordered.is_standard_layout()) return npu_ir_common::into_byte_buffer(std::move(result));
  return npu_ir_common::into_byte_buffer(ordered.to_owned());
}

// An f32 convolution's input channels-last, its axes padded with zeros by
// `borders` (one per axis), in storage the calling thread keeps for its
// next convolution (KeptFloats): a fresh copy faulted its pages in on every
// run. Only the border is zeroed. Errors are plan_padding's.
class PaddedFloats {
 public:
  [[nodiscard]] static Result<PaddedFloats> of(nd::View<float> channels_last,
                                               std::span<const nd::Border> borders);
  nd::View<float> view() const;

 private:
  PaddedFloats() = default;
  std::optional<npu_alu::alu::KeptFloats> floats_;
  std::size_t count_ = 0;
  std::vector<std::size_t> shape_;
};

// A constant filter's packing for conv_nd_into (channels-last, any
// strides), made on its first call and kept with its storage for every
// later one; null for a filter that is no constant, packed per call. An
// error for a weight held packed for matrix products.
Result<std::shared_ptr<const std::vector<float>>> kept_packing(const Tensor& filter,
                                                               nd::View<float> channels_last,
                                                               std::uint64_t groups);

// A stride or a group count of 0 divides by zero in the window sizes and
// the channels of a group.
inline Result<void> check_strides_and_groups(const Conv2dWindow& w) {
  if (w.stride.height == 0 || w.stride.width == 0 || w.groups == 0)
    return npu_utils::fail(npu_utils::kDivideByZero);
  return {};
}

// Window values of 0 would divide by zero or never advance in the lowered
// layouts.
inline Result<void> check_window(const Conv2dWindow& w) {
  if (w.stride.height == 0 || w.stride.width == 0)
    return npu_utils::fail("convolution stride ({}, {}) has a zero", w.stride.height,
                           w.stride.width);
  if (w.dilation.height == 0 || w.dilation.width == 0)
    return npu_utils::fail("convolution dilation ({}, {}) has a zero", w.dilation.height,
                           w.dilation.width);
  if (w.groups == 0) return npu_utils::fail("convolution groups of 0");
  return {};
}

template <typename T>
Result<T> pad_value_of(std::int32_t zero_point) {
  if (zero_point < std::numeric_limits<T>::min() || zero_point > std::numeric_limits<T>::max())
    return npu_utils::fail("out of range integral type conversion attempted");
  return static_cast<T>(zero_point);
}

// The quantisation of an 8-bit convolution: per-tensor input and output,
// the filter's scales and zero points per output channel or one in all.
struct QuantisedOperands {
  std::int32_t input_zero_point = 0;
  double input_scale = 0;
  std::int32_t output_zero_point = 0;
  double output_scale = 0;
  std::vector<double> filter_scales;
  std::vector<std::int32_t> filter_zero_points;

  // Lists of another length than the output channels give every channel
  // their first entry.
  Result<npu_alu::ConvRequantParams> requant() const {
    return npu_alu::ConvRequantParams::create(filter_scales, input_zero_point, filter_zero_points,
                                              output_zero_point, input_scale, output_scale);
  }

  // Where the lists cannot be lengthened to the filters a kernel reads, a
  // longer list is refused rather than cut.
  Result<npu_alu::ConvRequantParams> requant(std::size_t output_channels) const {
    if (filter_scales.size() > output_channels)
      return npu_utils::fail("{} filter scales for {} output channels", filter_scales.size(),
                             output_channels);
    return requant();
  }
};

inline Result<QuantisedOperands> quantised_operands(const Tensor& input, const Tensor& filter,
                                                    const Tensor& output) {
  if (input.element_type().scales().size() != 1 || output.element_type().scales().size() != 1)
    return npu_utils::fail("the input and output of a quantised convolution need one scale each");
  const auto [zi, si] = input.element_type().zero_point_and_scale();
  const auto [zo, so] = output.element_type().zero_point_and_scale();
  return QuantisedOperands{
      zi, si, zo, so, filter.element_type().scales(), filter.element_type().zero_points()};
}

// A four-axis N, H, W, C filter with channels, whose output channels the
// groups divide, and a bias with a value for each of them.
inline Result<void> check_filter_and_bias(std::span<const std::size_t> filter_shape,
                                          std::size_t bias_len, std::uint64_t groups) {
  if (filter_shape.size() != 4)
    return npu_utils::fail("a convolution filter of {} axes", filter_shape.size());
  const std::size_t out = filter_shape[0];
  if (filter_shape[3] == 0) return npu_utils::fail("a convolution filter of 0 channels");
  // No output channel per group: the group of a channel divides by zero.
  if (groups == 0 || out < groups) return npu_utils::fail(npu_utils::kDivideByZero);
  if (out % groups != 0)
    return npu_utils::fail("groups({}) do not divide the output channels({})", groups, out);
  if (bias_len < out)
    return npu_utils::fail("index out of bounds: the bias holds {} values for {} output channels",
                           bias_len, out);
  return {};
}

// The one dispatch of the convolution arms on their input's element type:
// body<std::int8_t>() for an i8 input, else body<std::uint8_t>() (the 8-bit
// bodies), and body<bf16>() for a bf16 input, else body<float>().
template <typename Body>
auto for_8bit_type(const Tensor& input, Body&& body) {
  if (input.element_type().kind() == npu_ir_common::ElementKind::Int8)
    return body.template operator()<std::int8_t>();
  return body.template operator()<std::uint8_t>();
}
template <typename Body>
auto for_float_type(const Tensor& input, Body&& body) {
  if (input.element_type().kind() == npu_ir_common::ElementKind::Bfloat16)
    return body.template operator()<npu_utils::bf16>();
  return body.template operator()<float>();
}

// Which body the four element types of a convolution select: one 8-bit
// type with an Int32 bias, or all f32 or all bf16.
enum class ConvOperands { Quantised, Float, Other };

inline ConvOperands conv_operand_kinds(const Tensor& input, const Tensor& filter,
                                       const Tensor& bias, const Tensor& output) {
  using npu_ir_common::ElementKind;
  const ElementKind kind = input.element_type().kind();
  const bool same = filter.element_type().kind() == kind && output.element_type().kind() == kind;
  const ElementKind bias_kind = bias.element_type().kind();
  if (same && (kind == ElementKind::Uint8 || kind == ElementKind::Int8) &&
      bias_kind == ElementKind::Int32)
    return ConvOperands::Quantised;
  if (same && (kind == ElementKind::Float32 || kind == ElementKind::Bfloat16) && bias_kind == kind)
    return ConvOperands::Float;
  return ConvOperands::Other;
}

// The four tensors of a convolution record, looked up in the record's
// order, and the body their element types select.
struct ConvTensors {
  const Tensor* input;
  const Tensor* filter;
  const Tensor* bias;
  const Tensor* output;
  ConvOperands kinds;
};

template <typename Record>
Result<ConvTensors> conv_tensors(const Record& op, const npu_ir_common::TensorMap& tensors) {
  const Tensor* input = TRY(tensors.get(op.input));
  const Tensor* filter = TRY(tensors.get(op.filter));
  const Tensor* bias = TRY(tensors.get(op.bias));
  const Tensor* output = TRY(tensors.get(op.output));
  return ConvTensors{input, filter, bias, output,
                     conv_operand_kinds(*input, *filter, *bias, *output)};
}

}  // namespace npu_executor::window_operands
