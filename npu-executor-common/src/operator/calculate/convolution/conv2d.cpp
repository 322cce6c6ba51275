// The two-dimensional convolution bodies and the Conv2d arm.
#include <array>
#include <limits>
#include <optional>
#include <type_traits>

#include "npu-alu/src/alu/channel_planes.h"
#include "npu-alu/src/alu/float_convolution.h"
#include "npu-alu/src/quantization/convolution.h"
#include "npu-alu/src/requant_params.h"
#include "npu-executor-common/src/operator/calculate/convolution/convolution_arms.h"
#include "npu-executor-common/src/operator/calculate/convolution/window_operands.h"
#include "npu-executor-common/src/operator/calculate/matmul/matmul_arms.h"

namespace npu_executor {

using npu_ir::OperatorOption;
using npu_ir_common::AxisSizeMap;
using npu_ir_common::Buffer;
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
  // Groups of few channels each (a depthwise window): the plane kernels
  // read the input where it lies and pad it plane by plane, after the
  // padding's checks.
  if (npu_alu::alu::planes_serve(in_view.shape(), filter_view.shape(), w.groups)) {
    if (!unpadded) TRY(pad_spatial_plan(in_view, w.padding));
    std::optional<nd::Array<T>> planes =
        TRY(npu_alu::alu::quantized_plane_conv<T>(params, in_view, fill, filter_view, bias_view,
                                                  {{w.padding.top, w.padding.left},
                                                   {w.padding.bottom, w.padding.right},
                                                   {w.stride.height, w.stride.width},
                                                   {w.dilation.height, w.dilation.width},
                                                   w.groups}));
    if (planes) {
      const npu_ir_common::LabeledShape* out_shape = TRY(labeled_of(output));
      return channels_first_into_output_order(std::move(*planes),
                                              TRY(out_shape->into_implicit_groups_shape()));
    }
  }
  const nd::Array<T> padded =
      unpadded ? nd::Array<T>() : TRY(pad_spatial(in_view, w.padding, fill));
  nd::Array<T> result = TRY(npu_alu::quantized_conv2d<T>(
      params, unpadded ? in_view : padded.view(), filter_view, bias_view,
      {w.stride.height, w.stride.width}, {w.dilation.height, w.dilation.width}, w.groups));

  const npu_ir_common::LabeledShape* out_shape = TRY(labeled_of(output));
  return into_output_order(std::move(result), TRY(out_shape->into_implicit_groups_shape()));
}

// A float window's operands, after the checks both float bodies make.
template <typename T>
struct FloatOperands {
  nd::View<T> input, filter, bias;
};

template <typename T>
Result<FloatOperands<T>> float_operands(const Tensor& input, const Tensor& filter,
                                        const Tensor& bias, const Conv2dWindow& w) {
  if (w.groups != 1) return npu_utils::fail("Group convolution is not supported yet");
  TRY(check_strides_and_groups(w));
  FloatOperands<T> o{TRY(nhwc_view<T>(input)), TRY(nhwc_view<T>(filter)),
                     TRY(bias.aligned_view<T>())};
  TRY(check_filter_and_bias(o.filter.shape(), o.bias.len(), 1));
  return o;
}

template <typename T>
Result<Buffer> float_conv2d_of(const FloatOperands<T>& o, const Tensor& output,
                               const Conv2dWindow& w) {
  const nd::View<T>&in_view = o.input, &filter_view = o.filter, &bias_view = o.bias;
  const bool unpadded = is_unpadded(w.padding);
  const nd::Array<T> padded = unpadded ? nd::Array<T>() : TRY(pad_spatial(in_view, w.padding, T{}));
  nd::Array<T> result = TRY(npu_alu::alu::conv2d<T>(unpadded ? in_view : padded.view(), filter_view,
                                                    bias_view, w.stride.height, w.stride.width,
                                                    w.dilation.height, w.dilation.width));
  return into_output_order(std::move(result), *TRY(labeled_of(output)));
}

// The f32 body of a window: conv2d's checks and result, the input padded
// into storage the thread keeps, a constant filter packed once, and the
// result written straight into the output's axis order.
Result<Buffer> float_conv2d_f32(const Tensor& input, const Tensor& filter, const Tensor& bias,
                                const Tensor& output, const Conv2dWindow& w) {
  const FloatOperands<float> o = TRY(float_operands<float>(input, filter, bias, w));
  const nd::View<float>&in_view = o.input, &filter_view = o.filter, &bias_view = o.bias;
  // A 1 x 1 window at stride 1 is a matrix product (a MatMul's route): it
  // reads its filter in place where it has few rows, else packs it for the
  // call, unless the filter is a weight held packed, read as the product's
  // b (below, as the packed filter of the window: the same panels).
  std::span<const float> panels;
  if (filter_view.shape()[1] == 1 && filter_view.shape()[2] == 1 && w.stride.height == 1 &&
      w.stride.width == 1) {
    if (!filter.buffer().is_packed()) return float_conv2d_of(o, output, w);
    const std::size_t k = filter_view.shape()[3], n = filter_view.shape()[0];
    const std::ptrdiff_t* ws = filter_view.strides().data();
    if (filter_view.ndim() == 4 && in_view.ndim() == 4 && in_view.shape()[3] == k)
      panels = {TRY(packed_product_b(
                    filter, {filter_view.storage_base() + filter_view.offset(), ws[3], ws[0]},
                    {in_view.len() / std::max<std::size_t>(k, 1), k, n})),
                npu_alu::alu::product_b_size({0, k, n})};
  }
  // Padded first, as pad_spatial, then conv2d's own checks, in its order.
  std::optional<PaddedFloats> padded;
  const auto pad = [&](const npu_ir_common::Padding& p) -> Result<void> {
    const auto amount = [](std::uint64_t v) { return static_cast<std::int64_t>(v); };
    const nd::Border borders[] = {
        {0, 0}, {amount(p.top), amount(p.bottom)}, {amount(p.left), amount(p.right)}, {0, 0}};
    padded.emplace(TRY(PaddedFloats::of(in_view, borders)));
    return {};
  };
  if (!is_unpadded(w.padding)) {
    TRY(pad_spatial_checks(in_view, w.padding));
    TRY(pad(w.padding));
  }
  if (in_view.ndim() != 4 || filter_view.ndim() != 4)
    return npu_utils::fail("expected four-axis input and filter but got {} and {} axes",
                           in_view.ndim(), filter_view.ndim());
  if (filter_view.shape()[3] != in_view.shape()[3])
    return npu_utils::fail("filter depth({}) is not equal to input depth({}).",
                           filter_view.shape()[3], in_view.shape()[3]);
  // An input not row-major (a channel-first one) is laid out there too.
  if (!padded && !in_view.is_standard_layout() && in_view.len() != 0) TRY(pad({}));
  const nd::View<float> x = padded ? padded->view() : in_view;
  const std::array<std::size_t, 2> strides{w.stride.height, w.stride.width},
      dilations{w.dilation.height, w.dilation.width};
  const std::vector<std::size_t> shape =
      TRY(npu_alu::alu::conv_nd_shape(x, filter_view, bias_view, strides, dilations, 1));
  // The result's N, H, W, C in the output's axis order, row-major there.
  const std::vector<std::size_t> order = TRY(
      npu_ir_common::check_compatible(npu_ir_common::NHWC_AXES(), TRY(labeled_of(output))->axes()));
  if (order.size() != shape.size())
    return npu_utils::fail("a convolution result of {} axes for an output of {}", shape.size(),
                           order.size());
  std::vector<std::ptrdiff_t> out_strides(shape.size());
  std::ptrdiff_t e = 1;
  for (std::size_t j = order.size(); j-- > 0;) {
    out_strides[order[j]] = e;
    e *= static_cast<std::ptrdiff_t>(shape[order[j]]);
  }
  Buffer out = TRY(Buffer::alloc_for_overwrite(static_cast<std::uint64_t>(e) * sizeof(float)));
  const auto packing = panels.empty() ? TRY(kept_packing(filter, filter_view, 1)) : nullptr;
  if (packing) panels = *packing;
  TRY(npu_alu::alu::conv_nd_into(x, filter_view, bias_view, strides, dilations, 1,
                                 out.as_typed_mut_slice<float>().data(), out_strides, panels));
  return out;
}

}  // namespace

Result<Buffer> conv2d_array(const Tensor& input, const Tensor& filter, const Tensor& bias,
                            const Tensor& output, const Conv2dWindow& window) {
  return for_8bit_type(
      input, [&]<typename T>() { return conv2d_array_of<T>(input, filter, bias, output, window); });
}

Result<Buffer> calculate_conv2d(const Tensor& input, const Tensor& filter, const Tensor& bias,
                                const Tensor& output, const Conv2dWindow& window) {
  return for_float_type(input, [&]<typename T>() -> Result<Buffer> {
    if constexpr (std::is_same_v<T, float>)
      return float_conv2d_f32(input, filter, bias, output, window);
    else
      return float_conv2d_of(TRY(float_operands<T>(input, filter, bias, window)), output, window);
  });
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
