// The n-dimensional Conv bodies and arm: tensors in ONNX layout (batch,
// channel, spatial axes) taken by position, moved channels-last for the
// kernels and back.
#include <algorithm>
#include <limits>
#include <optional>

#include "npu-alu/src/alu/channel_planes.h"
#include "npu-alu/src/alu/float_convolution.h"
#include "npu-alu/src/quantization/convolution.h"
#include "npu-executor-common/src/operator/calculate/convolution/convolution_arms.h"
#include "npu-executor-common/src/operator/calculate/convolution/window_operands.h"
#include "npu-utils/src/printed.h"

namespace npu_executor {

using npu_ir::OperatorOption;
using npu_ir_common::Buffer;
using npu_ir_common::GeneralPadding;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_utils::Result;
namespace nd = npu_utils::nd;
using namespace window_operands;  // NOLINT: the family's own helpers

namespace {

// [0, 2, .., n - 1, 1]: the channel axis last.
std::vector<std::size_t> channels_last(std::size_t n) {
  // For n = 4 this gives [0, 2, 3, 1]. Axes 0 and 1 are named whatever n is, so the permuted array
  // needs at least two axes.
  std::vector<std::size_t> order{0};
  for (std::size_t i = 2; i < n; ++i) order.push_back(i);
  order.push_back(1);
  return order;
}

// [0, n - 1, 1, .., n - 2]: the channel axis back to position 1.
std::vector<std::size_t> channels_first_permutation(std::size_t n) {
  // The inverse of channels_last: for n = 4 it gives [0, 3, 1, 2], which takes [N, H, W, C] back
  // to [N, C, H, W].
  std::vector<std::size_t> order{0, n - 1};
  for (std::size_t i = 1; i + 1 < n; ++i) order.push_back(i);
  return order;
}

// What the kernels cannot walk, refused before any arithmetic: fewer than
// two axes, zero strides, dilations or groups, output channels that the
// groups do not divide and a bias shorter than the output channels.
Result<void> check_conv_nd(std::size_t input_ndim, std::span<const std::size_t> filter_shape,
                           std::size_t bias_len, const ConvNdWindow& w) {
  // The permutations name a batch and a channel axis, so this has to pass before the input is
  // permuted.
  if (input_ndim < 2)
    return npu_utils::fail("a Conv input needs at least 2 axes, not {}", input_ndim);
  if (std::ranges::find(w.stride, 0u) != w.stride.end() ||
      std::ranges::find(w.dilation, 0u) != w.dilation.end())
    return npu_utils::fail("Conv strides {} and dilations {} must not hold a zero",
                           npu_utils::display_list(w.stride), npu_utils::display_list(w.dilation));
  if (w.groups == 0) return npu_utils::fail("convolution groups of 0");
  // A filter without axes counts as 0 output channels, so its shape is not indexed out of range.
  const std::size_t out = filter_shape.empty() ? 0 : filter_shape[0];
  if (out % w.groups != 0)
    return npu_utils::fail("groups({}) do not divide the output channels({})", w.groups, out);
  // Only a short bias is refused here; a longer one passes this check.
  if (bias_len < out)
    return npu_utils::fail("index out of bounds: the bias holds {} values for {} output channels",
                           bias_len, out);
  return {};
}

// The borders of the channels-last input: none on the batch and channel
// axes.
Result<std::vector<nd::Border>> channels_last_borders(const ConvNdWindow& w) {
  // The list follows the channels-last order: batch first, then one border per spatial axis, then
  // channels. Two spatial paddings give four borders, matching a four-axis input.
  std::vector<nd::Border> borders{{0, 0}};
  for (const GeneralPadding& p : w.padding) {
    // Borders are signed, so a count above the signed maximum would turn negative in the cast
    // below; it is refused first.
    if (p.begin > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
        p.end > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return npu_utils::fail("padding ({}, {}) does not fit a signed 64-bit count", p.begin, p.end);
    borders.push_back({static_cast<std::int64_t>(p.begin), static_cast<std::int64_t>(p.end)});
  }
  borders.push_back({0, 0});
  return borders;
}

// The input is permuted before it is padded, because the borders are listed in channels-last
// order. The borders are built first, so an oversized padding fails before any data is copied.
template <typename T>
Result<nd::Array<T>> padded_channels_last(nd::View<T> input, const ConvNdWindow& w, T fill) {
  const std::vector<nd::Border> borders = TRY(channels_last_borders(w));
  return nd::pad_array(input.permuted_axes(channels_last(input.ndim())), borders, fill);
}

// The window's lists are 64-bit spans, while the kernels take vectors of std::size_t; each entry
// is converted and copied.
std::vector<std::size_t> sizes_of(std::span<const std::uint64_t> v) {
  return {v.begin(), v.end()};
}

// The window of a convolution of two spatial axes for the plane kernels.
npu_alu::alu::PlaneWindow plane_window(const ConvNdWindow& w) {
  // The fields are filled by position: the paddings before each axis, those after, strides,
  // dilations and groups. Indexing [0] and [1] needs two entries in each list, so call this only
  // after planes_serve has returned true.
  return {{w.padding[0].begin, w.padding[1].begin},
          {w.padding[0].end, w.padding[1].end},
          {w.stride[0], w.stride[1]},
          {w.dilation[0], w.dilation[1]},
          w.groups};
}

// Groups of few channels each over two spatial axes (a depthwise window):
// the plane kernels read the input where it lies and pad it plane by plane.
bool planes_serve(std::span<const std::size_t> input_channels_last,
                  std::span<const std::size_t> filter_channels_last, const ConvNdWindow& w) {
  // The three size tests come first and short-circuit, so a window of one or three spatial axes
  // goes to the general kernels whatever its channels and groups.
  return w.padding.size() == 2 && w.stride.size() == 2 && w.dilation.size() == 2 &&
         npu_alu::alu::planes_serve(input_channels_last, filter_channels_last, w.groups);
}

// The f32 body: the input channels-last and padded into storage the thread
// keeps, a constant filter packed once, and the result written
// channel-first straight into the output's new bytes. The plane kernels
// take the input unpadded, with the same checks and errors in that order.
Result<Buffer> conv_nd_f32(const Tensor& filter_tensor, const Tensor& output,
                           nd::View<float> in_view, nd::View<float> filter_view,
                           nd::View<float> bias_view, const ConvNdWindow& w) {
  const std::vector<nd::Border> borders = TRY(channels_last_borders(w));
  const nd::View<float> unpadded = in_view.permuted_axes(channels_last(in_view.ndim()));
  const nd::View<float> filter = filter_view.permuted_axes(channels_last(filter_view.ndim()));
  // A filter whose buffer is already packed stays on the general path, where kept_packing supplies
  // the packing. The choice is made once here, and every later branch has to follow it.
  const bool planes =
      !filter_tensor.buffer().is_packed() && planes_serve(unpadded.shape(), filter.shape(), w);
  // Filled on the general path only; each later dereference sits in a branch where planes is
  // false.
  std::optional<PaddedFloats> padded;
  std::vector<std::size_t> padded_shape;
  if (planes) {
    // Planning works out the padded shape, and raises the padding's errors, without building a
    // padded copy of the input.
    const nd::PadPlan plan = TRY(nd::plan_padding(unpadded.shape(), borders));
    padded_shape.assign(plan.shape.begin(), plan.shape.end());
  } else {
    padded.emplace(TRY(PaddedFloats::of(unpadded, borders)));
  }
  // This test comes after the padding step so that, when both are wrong, the padding's error is
  // the one reported.
  if (filter_view.ndim() != in_view.ndim())
    return npu_utils::fail("input ndim({}) is not equal to weight ndim({}).", in_view.ndim(),
                           filter_view.ndim());
  const std::vector<std::size_t> strides = sizes_of(w.stride);
  const std::vector<std::size_t> dilations = sizes_of(w.dilation);
  // Both calls give the result's shape channels-last, one from the planned shape alone and the
  // other from the padded data.
  const std::vector<std::size_t> shape =
      planes ? TRY(npu_alu::alu::conv_nd_shape(padded_shape, filter, bias_view, strides, dilations,
                                               w.groups))
             : TRY(npu_alu::alu::conv_nd_shape(padded->view(), filter, bias_view, strides,
                                               dilations, w.groups));
  // [N, O1 .. Ok, C_out] channel-first: its element strides in that order.
  const std::size_t k = shape.size() - 2;
  // A shape of [1, 5, 6, 8] has k = 2 and becomes [1, 8, 5, 6], the order in which the output
  // tensor lists its sizes.
  std::vector<std::size_t> ordered{shape[0], shape[k + 1]};
  ordered.insert(ordered.end(), shape.begin() + 1, shape.end() - 1);
  const std::vector<std::uint64_t> expected = output.shape().sizes();
  if (!std::ranges::equal(ordered, expected))
    return npu_utils::fail("output shape({}) is not equal to expected shape({})",
                           npu_utils::display_list(ordered), npu_utils::display_list(expected));
  // The strides are indexed by channels-last axis but describe channel-first memory, so the
  // kernels write each value straight to its final place. For shape [1, 5, 6, 8] the loop sets
  // width to 1 and height to 6, leaving e = 30 for the channel; the batch stride is 30 x 8 = 240,
  // giving [240, 6, 1, 30].
  std::vector<std::ptrdiff_t> out_strides(k + 2);
  std::ptrdiff_t e = 1;
  for (std::size_t i = k + 1; i-- > 1;) {
    out_strides[i] = e;
    e *= static_cast<std::ptrdiff_t>(shape[i]);
  }
  out_strides[k + 1] = e;
  out_strides[0] = e * static_cast<std::ptrdiff_t>(shape[k + 1]);
  // The batch stride times the number of batches is the element count: 240 x 1 floats, or 960
  // bytes, in the example above.
  Buffer out = TRY(Buffer::alloc_for_overwrite(static_cast<std::uint64_t>(out_strides[0]) *
                                               shape[0] * sizeof(float)));
  if (planes) {
    // With a zero in the shape the buffer has no elements, so there is nothing for the plane
    // kernel to write.
    if (std::ranges::find(shape, 0u) != shape.end()) return out;
    std::vector<float> bias(shape[k + 1]);
    // The bias is gathered into contiguous storage, one value per output channel. check_conv_nd
    // has already made sure that the view holds at least that many; extra values are ignored.
    for (std::size_t i = 0; i < bias.size(); ++i) bias[i] = bias_view.at({i});
    npu_alu::alu::plane_conv_into(unpadded, filter, bias, plane_window(w),
                                  out.as_typed_mut_slice<float>().data(),
                                  {out_strides[0], out_strides[1], out_strides[2], out_strides[3]});
    return out;
  }
  // Without a kept packing, the kernel below receives an empty span in its place.
  const auto packing = TRY(kept_packing(filter_tensor, filter, w.groups));
  TRY(npu_alu::alu::conv_nd_into(
      padded->view(), filter, bias_view, strides, dilations, w.groups,
      out.as_typed_mut_slice<float>().data(), out_strides,
      packing ? std::span<const float>(*packing) : std::span<const float>()));
  return out;
}

// The 8-bit body tries the plane kernels first and falls through to the general path when they
// give no result. Both paths share the requantisation parameters and the zero-point fill, so
// padding stands for a real 0.
template <typename T>
Result<Buffer> conv_nd_quantized_of(const Tensor& input, const Tensor& filter, const Tensor& bias,
                                    const Tensor& output, const ConvNdWindow& w) {
  const QuantisedOperands q = TRY(quantised_operands(input, filter, output));
  const npu_alu::ConvRequantParams params = TRY(q.requant());
  const nd::View<T> in_view = TRY(input.aligned_view<T>());
  const nd::View<T> filter_view = TRY(filter.aligned_view<T>());
  const nd::View<std::int32_t> bias_view = TRY(bias.aligned_view<std::int32_t>());
  TRY(check_conv_nd(in_view.ndim(), filter_view.shape(), bias_view.len(), w));
  const T fill = TRY(pad_value_of<T>(q.input_zero_point));
  const nd::View<T> unpadded = in_view.permuted_axes(channels_last(in_view.ndim()));
  const nd::View<T> filter_last = filter_view.permuted_axes(channels_last(filter_view.ndim()));
  if (planes_serve(unpadded.shape(), filter_last.shape(), w)) {
    // The padding's errors first, as padding the input gives them.
    TRY(nd::plan_padding(unpadded.shape(), TRY(channels_last_borders(w))));
    // The input goes in unpadded, together with the fill and the window's paddings, since this
    // kernel does its own padding. An empty optional is not an error; it sends the work on to the
    // general path.
    std::optional<nd::Array<T>> planes = TRY(npu_alu::alu::quantized_plane_conv<T>(
        params, unpadded, fill, filter_last, bias_view, plane_window(w)));
    // No permutation is applied here, unlike at the end of the general path, so the plane kernel's
    // array has to be channel-first already.
    if (planes) return npu_ir_common::into_byte_buffer(std::move(*planes));
  }
  const nd::Array<T> padded = TRY(padded_channels_last(in_view, w, fill));
  if (filter_view.ndim() != in_view.ndim())
    return npu_utils::fail("input ndim({}) is not equal to weight ndim({}).", in_view.ndim(),
                           filter_view.ndim());
  const std::vector<std::size_t> strides = sizes_of(w.stride);
  const std::vector<std::size_t> dilations = sizes_of(w.dilation);
  // The filter and bias are copied so that the kernel gets the filter laid out in channels-last
  // order rather than a permuted view of the original. No padding is passed, because the input
  // already carries it.
  const nd::Array<T> result = TRY(npu_alu::quantized_grouped_conv<T>(
      params, padded.view(),
      filter_view.permuted_axes(channels_last(filter_view.ndim())).to_owned().view(),
      bias_view.to_owned().view(), strides, dilations, w.groups));
  // The permutation changes only the view; the copy that follows puts the elements into
  // channel-first order, so that the bytes taken from it are in the output's layout.
  return npu_ir_common::into_byte_buffer(
      result.view().permuted_axes(channels_first_permutation(result.ndim())).to_owned());
}

// Input, filter and bias are all read as the one type T. f32 leaves early for its own body, and
// any other type pads, convolves and permutes through freshly allocated arrays.
template <typename T>
Result<Buffer> conv_nd_float_of(const Tensor& input, const Tensor& filter, const Tensor& bias,
                                const Tensor& output, const ConvNdWindow& w) {
  const nd::View<T> in_view = TRY(input.aligned_view<T>());
  const nd::View<T> filter_view = TRY(filter.aligned_view<T>());
  const nd::View<T> bias_view = TRY(bias.aligned_view<T>());
  TRY(check_conv_nd(in_view.ndim(), filter_view.shape(), bias_view.len(), w));
  // The test has to be made at compile time: conv_nd_f32 takes views of float, so the call would
  // not compile for another T.
  if constexpr (std::is_same_v<T, float>)
    return conv_nd_f32(filter, output, in_view, filter_view, bias_view, w);
  const nd::Array<T> padded = TRY(padded_channels_last(in_view, w, T{}));
  if (filter_view.ndim() != in_view.ndim())
    return npu_utils::fail("input ndim({}) is not equal to weight ndim({}).", in_view.ndim(),
                           filter_view.ndim());
  const std::vector<std::size_t> strides = sizes_of(w.stride);
  const std::vector<std::size_t> dilations = sizes_of(w.dilation);
  const nd::Array<T> result = TRY(npu_alu::alu::conv_nd<T>(
      padded.view(), filter_view.permuted_axes(channels_last(filter_view.ndim())).to_owned().view(),
      bias_view.to_owned().view(), strides, dilations, w.groups));
  // The result is put into channel-first order before the comparison, because the output lists its
  // sizes that way.
  nd::Array<T> ordered =
      result.view().permuted_axes(channels_first_permutation(result.ndim())).to_owned();
  const std::vector<std::uint64_t> expected = output.shape().sizes();
  if (!std::ranges::equal(ordered.shape(), expected))
    return npu_utils::fail("output shape({}) is not equal to expected shape({})",
                           npu_utils::display_list(ordered.shape()),
                           npu_utils::display_list(expected));
  return npu_ir_common::into_byte_buffer(std::move(ordered));
}

}  // namespace

// The input's element type alone picks T; the body then reads the filter with the same type and
// the bias as 32-bit integers.
Result<Buffer> calculate_conv_quantized(const Tensor& input, const Tensor& filter,
                                        const Tensor& bias, const Tensor& output,
                                        const ConvNdWindow& window) {
  return for_8bit_type(input, [&]<typename T>() {
    return conv_nd_quantized_of<T>(input, filter, bias, output, window);
  });
}

Result<Buffer> calculate_conv(const Tensor& input, const Tensor& filter, const Tensor& bias,
                              const Tensor& output, const ConvNdWindow& window) {
  return for_float_type(input, [&]<typename T>() {
    return conv_nd_float_of<T>(input, filter, bias, output, window);
  });
}

Result<Buffer> calculate_conv(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::Conv>(option);
  const ConvTensors t = TRY(conv_tensors(op, tensors));
  // The window's paddings, strides and dilations are spans over the option's own lists, not
  // copies, so the window must not outlive the option. Both calls below finish while it is still
  // alive.
  const ConvNdWindow window{op.general_padding, op.general_stride, op.general_dilation, op.groups};
  switch (t.kinds) {
    case ConvOperands::Quantised:
      return calculate_conv_quantized(*t.input, *t.filter, *t.bias, *t.output, window);
    case ConvOperands::Float:
      return calculate_conv(*t.input, *t.filter, *t.bias, *t.output, window);
    case ConvOperands::Other:
      // Mixed or unsupported element types leave the switch and reach the error below, which names
      // all four types.
      break;
  }
  return npu_utils::fail(
      "not implemented: ({}, {}, {}, {})", npu_utils::debug(t.input->element_type()),
      npu_utils::debug(t.filter->element_type()), npu_utils::debug(t.bias->element_type()),
      npu_utils::debug(t.output->element_type()));
}

}  // namespace npu_executor
