// The lowered window operators: LowLevelMaxPool2d, LowLevelConv2d and
// LowLevelDepthwiseConv2d. Each slice of the lowered input is padded in
// width only (its rows already carry what its windows need) and runs
// npu-alu's pooling or convolution kernel; the frame joins the slices into
// the output's lowered shape.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <ranges>
#include <utility>
#include <vector>

#include "npu-alu/src/alu/float_convolution.h"
#include "npu-alu/src/kernels/lane_kernels.h"
#include "npu-alu/src/quantization/conv_trace.h"
#include "npu-alu/src/quantization/convolution.h"
#include "npu-alu/src/quantization/depthwise_convolution.h"
#include "npu-executor-common/src/operator/calculate/convolution/convolution_arms.h"
#include "npu-executor-common/src/operator/calculate/convolution/lowered_slices.h"
#include "npu-executor-common/src/operator/calculate/convolution/plain_filters.h"
#include "npu-executor-common/src/operator/calculate/convolution/window_operands.h"
#include "npu-ir-common/src/shape/conv_output_size.h"
#include "npu-utils/src/parallel/parallel_for_each.h"

namespace npu_executor {

using npu_ir::OperatorOption;
using npu_ir_common::Axis;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::ElementType;
using npu_ir_common::LoweredActivationShape;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_utils::Result;
namespace nd = npu_utils::nd;
using namespace window_operands;  // NOLINT: the family's own helpers

namespace {

// The window of a lowered operator as its slices use it.
struct SliceWindow {
  std::uint64_t kh = 0, kw = 0;
  std::uint64_t left = 0, right = 0;
  npu_ir_common::HeightWidth stride{1, 1};
  npu_ir_common::HeightWidth dilation{1, 1};
};

// The window fields of a lowered record, read out so that the element-type
// bodies below are compiled once for both convolution records.
struct WindowFields {
  const npu_ir_common::LabeledShape* filter_shape = nullptr;
  std::uint64_t left = 0, right = 0;
  npu_ir_common::HeightWidth stride{1, 1};
  npu_ir_common::HeightWidth dilation{1, 1};
};

template <typename Record>
WindowFields window_fields(const Record& op) {
  return {&op.original_filter_shape, op.horizontal_padding.first, op.horizontal_padding.second,
          op.stride, op.dilation};
}

Result<SliceWindow> slice_window(const WindowFields& op, std::uint64_t width_dilation = 1) {
  const npu_ir_common::AxisSizeMap& kernel = op.filter_shape->to_axis_size_map();
  SliceWindow w{TRY(kernel.height()), TRY(kernel.width()), op.left, op.right, op.stride,
                op.dilation};
  TRY(check_window(Conv2dWindow{{}, op.stride, op.dilation, 1}));
  if (width_dilation == 0) return npu_utils::fail("a lowered filter of width dilation 0");
  w.dilation.width *= width_dilation;
  return w;
}

// The width padding of the slices, which the frame adds as it copies each
// slice out. The windows must not reach past the output's width, which
// also bounds the padding before anything is allocated for it.
template <typename T>
Result<WidthPadding<T>> slice_padding(const LoweredActivationShape& input, const SliceWindow& w,
                                      T fill, std::uint64_t output_width) {
  std::uint64_t padded = 0;
  if (__builtin_add_overflow(input.slice_width(), w.left, &padded) ||
      __builtin_add_overflow(padded, w.right, &padded))
    return npu_utils::fail("horizontal padding ({}, {}) overflows the slice width", w.left,
                           w.right);
  const auto ow =
      TRY(npu_ir_common::try_conv_output_size(padded, w.kw, w.stride.width, w.dilation.width));
  if (ow.output > output_width)
    return npu_utils::fail("{} window columns of a slice exceed the output's width of {}",
                           ow.output, output_width);
  return WidthPadding<T>{w.left, w.right, fill};
}

// The pad value of an 8-bit slice: the input's zero point, which must fit
// the type for a convolution; max pooling takes its low byte unchecked.
// Floats pad with 0.
template <typename T>
Result<T> slice_pad_value(const Tensor& input, bool low_byte = false) {
  if constexpr (std::is_same_v<T, std::int8_t> || std::is_same_v<T, std::uint8_t>) {
    const auto& zero_points = input.element_type().zero_points();
    if (zero_points.size() != 1)
      return npu_utils::fail("a lowered window input needs one zero point, not {}",
                             zero_points.size());
    if (low_byte) return static_cast<T>(static_cast<std::uint8_t>(zero_points.front() & 0xff));
    return pad_value_of<T>(zero_points.front());
  } else {
    return T{};
  }
}

// Windows of kh x kw consecutive elements; the dilation enters the output
// sizes only. Each slice's maxima are npu-alu's window scan, over the
// elements themselves (a NaN keeps its bits).
template <typename T>
Result<Buffer> low_level_max_pool_of(const Tensor& input, const Tensor& output,
                                     const SliceWindow& w) {
  const LoweredActivationShape target = *TRY(output.shape().as_lowered_activation());
  TRY(check_lowered_window_layout(target));
  if (!input.shape().is_lowered_activation())
    return npu_utils::fail("tensor({}) should be a lowered activation.", to_string(input.shape()));
  const WidthPadding<T> padding =
      TRY(slice_padding(*TRY(input.shape().as_lowered_activation()), w,
                        TRY(slice_pad_value<T>(input, true)), target.slice_width()));
  const SliceFunction<T> pool = [&](std::size_t, nd::Array<T> padded) -> Result<nd::Array<T>> {
    const auto sizes = padded.shape();
    const auto oh = TRY(
        npu_ir_common::try_conv_output_size(sizes[0], w.kh, w.stride.height, w.dilation.height));
    const auto ow =
        TRY(npu_ir_common::try_conv_output_size(sizes[1], w.kw, w.stride.width, w.dilation.width));
    return npu_alu::max_pool_window_kernel<T>(padded.view(), w.kh, w.kw, w.stride.height,
                                              w.stride.width, oh.output, ow.output, sizes[2]);
  };
  Tensor result =
      TRY(map_lowered_activation_slices<T>(input, output.element_type(), target, pool, padding));
  return result.buffer();
}

// The plain filter, bias and requantisation of a lowered convolution, read
// once and shared by its slices.
template <typename T, typename B>
struct LoweredConv {
  nd::Array<T> filter;  // [outputs, KH, KW, channels] or depthwise [KH, KW, C]
  nd::Array<B> bias;
  npu_alu::ConvRequantParams params;
  T fill{};
  std::uint64_t groups = 1;
  SliceWindow window;
  LoweredActivationShape target;
  std::shared_ptr<const PlainFilterCache::Entry> unlowered;  // keeps the prepared kernel
};

// GroupOuter folded into ChannelOuter: the slices yield every group's
// channels side by side.
Result<LoweredActivationShape> without_group_outer(const LoweredActivationShape& out) {
  if (!out.has_group_outer()) return out;
  const std::uint64_t co = out.group_outer() * out.last_partition_size();
  if (out.is_last_axis(Axis::Channel))
    return LoweredActivationShape::new_n_ho_co_h_w_c(out.slice_batch(), out.second_axis_size(), co,
                                                     out.slice_height(), out.slice_width(),
                                                     out.slice_channel());
  return LoweredActivationShape::new_n_ho_co_h_c_w(out.slice_batch(), out.second_axis_size(), co,
                                                   out.slice_height(), out.slice_channel(),
                                                   out.slice_width());
}

// What a lowered convolution reads of its operands before its element
// type enters: the lowered shapes and the filter's partitions, checked.
struct LoweredShapes {
  const LoweredActivationShape* in = nullptr;
  const LoweredActivationShape* out = nullptr;
  std::uint64_t groups = 1, forks = 1, joins = 1;
  std::uint64_t width_dilation = 1;
};

Result<LoweredShapes> lowered_shapes(const Tensor& input, const Tensor& filter,
                                     const Tensor& output) {
  LoweredShapes s;
  s.in = TRY(input.shape().as_lowered_activation());
  s.out = TRY(output.shape().as_lowered_activation());
  TRY(check_lowered_window_layout(*s.in));
  TRY(check_lowered_window_layout(*s.out));
  const npu_ir_common::LoweredFilterShape lowered_filter = *TRY(filter.shape().as_lowered_filter());
  TRY(lowered_filter.check_record());
  s.groups = lowered_filter.group_partitions();
  s.forks = lowered_filter.group_fork_partitions();
  s.joins = lowered_filter.group_join_partitions();
  s.width_dilation = lowered_filter.width_dilation;
  return s;
}

// The plain filter's entry and the counts its bias unlowers with. Kept out
// of the element-type bodies: it runs once a call and costs their compile.
struct PlainOperands {
  std::uint64_t outputs = 0, partitions = 1, per_partition = 0;
  std::shared_ptr<const PlainFilterCache::Entry> unlowered;
};

Result<PlainOperands> plain_operands(const LoweredShapes& s, const SliceWindow& window,
                                     const Tensor& filter, bool depthwise) {
  const std::uint64_t c = s.in->channel();
  const std::uint64_t o = s.out->channel();
  PlainOperands p{c, 1, o, nullptr};
  std::uint64_t filter_channels = 1;
  if (!depthwise && (__builtin_mul_overflow(s.forks, s.groups, &p.partitions) ||
                     __builtin_mul_overflow(p.partitions, o, &p.outputs) ||
                     __builtin_mul_overflow(c, s.joins, &filter_channels)))
    return npu_utils::fail("a lowered filter of {} x {} x {} outputs and {} x {} channels", s.forks,
                           s.groups, o, c, s.joins);
  p.unlowered = TRY(plain_filter_cache().entry(
      filter,
      npu_ir_common::LabeledShape::new_4d({p.outputs, window.kh, window.kw, filter_channels}),
      !depthwise));
  return p;
}

Result<npu_alu::ConvRequantParams> lowered_requant(const Tensor& input, const Tensor& plain_filter,
                                                   const Tensor& output, std::uint64_t outputs) {
  QuantisedOperands q = TRY(quantised_operands(input, plain_filter, output));
  // Per-channel lists cover every filter of the unlowered layout.
  if (q.filter_scales.size() > 1 && q.filter_scales.size() < outputs) {
    q.filter_scales.resize(outputs, q.filter_scales.front());
    q.filter_zero_points.resize(outputs, q.filter_zero_points.front());
  }
  return q.requant(outputs);
}

template <typename T, typename B>
Result<LoweredConv<T, B>> lowered_conv(bool depthwise, const WindowFields& op, const Tensor& input,
                                       const Tensor& filter, const Tensor& bias,
                                       const Tensor& output) {
  const LoweredShapes shapes = TRY(lowered_shapes(input, filter, output));
  const SliceWindow window = TRY(slice_window(op, shapes.width_dilation));
  PlainOperands p = TRY(plain_operands(shapes, window, filter, depthwise));
  const Tensor& plain_filter = p.unlowered->plain();
  const nd::View<T> nhwc = TRY(plain_filter.aligned_view<T>());
  nd::Array<T> kernel =
      depthwise ? nhwc.index_axis(3, 0).permuted_axes({1, 2, 0}).to_owned() : nhwc.to_owned();
  const Tensor plain_bias = TRY(p.unlowered->plain_bias(bias, p.partitions, p.per_partition));
  nd::Array<B> bias_values = TRY(plain_bias.aligned_view<B>()).to_owned();
  if (bias_values.len() < p.outputs)
    return npu_utils::fail("index out of bounds: the bias holds {} values for {} output channels",
                           bias_values.len(), p.outputs);

  npu_alu::ConvRequantParams params;
  if constexpr (std::is_same_v<B, std::int32_t>)
    params = TRY(lowered_requant(input, plain_filter, output, p.outputs));
  const T fill = TRY(slice_pad_value<T>(input));
  const LoweredActivationShape target =
      depthwise ? *shapes.out : TRY(without_group_outer(*shapes.out));
  return LoweredConv<T, B>{std::move(kernel),
                           std::move(bias_values),
                           std::move(params),
                           fill,
                           shapes.groups,
                           window,
                           target,
                           std::move(p.unlowered)};
}

// A slice's output rows cut into `parts` runs of the prepared kernel, each
// an item of the pool reading its rows' windows in place: threads that get
// less of the machine take fewer rows instead of holding up the operator
// with a whole slice. Same elements as one run over the slice.
template <typename T>
Result<nd::Array<T>> run_in_row_parts(const npu_alu::PreparedQuantizedConv2d<T>& kernel,
                                      const nd::Array<T>& slice,
                                      const npu_alu::ConvRequantParams& params,
                                      const SliceWindow& w, std::size_t parts) {
  const auto sizes = slice.shape();
  const auto oh =
      TRY(npu_ir_common::try_conv_output_size(sizes[0], w.kh, w.stride.height, w.dilation.height));
  const auto ow =
      TRY(npu_ir_common::try_conv_output_size(sizes[1], w.kw, w.stride.width, w.dilation.width));
  const std::size_t rows = oh.output;
  parts = std::min(parts, rows);
  if (parts <= 1) return kernel.run(slice.view().insert_axis(0), params);
  const std::size_t window_rows = (w.kh - 1) * w.dilation.height + 1;
  std::vector<nd::Array<T>> results(parts);
  TRY(npu_utils::parallel_try_for_each(
      std::views::iota(std::size_t{0}, parts), [&](std::size_t part) -> Result<void> {
        const std::size_t first = part * rows / parts, last = (part + 1) * rows / parts;
        const auto from = static_cast<std::int64_t>(first * w.stride.height);
        const auto to = static_cast<std::int64_t>((last - 1) * w.stride.height + window_rows);
        results[part] = TRY(kernel.run(
            slice.view().slice_axis(0, nd::SliceRange{from, to, 1}).insert_axis(0), params));
        return {};
      }));
  const std::size_t channels = results.front().shape()[3];
  std::vector<T> joined;
  joined.reserve(rows * ow.output * channels);
  for (const nd::Array<T>& r : results) joined.insert(joined.end(), r.begin(), r.end());
  if (joined.size() != rows * ow.output * channels)
    return npu_utils::fail("row parts of {} elements for {} rows of {} x {}", joined.size(), rows,
                           ow.output, channels);
  return nd::Array<T>::adopt(std::array<std::size_t, 4>{1, rows, ow.output, channels},
                             std::move(joined));
}

// How many row parts each slice's kernel runs in: about eight items per
// thread over all slices, each of at least a million multiply-adds (a
// smaller part costs more in its windows' halo rows and its hand-out than
// it gains), and none on one thread or while the kernel traces its sums.
std::size_t row_parts(const LoweredActivationShape& in, const LoweredActivationShape& out,
                      std::uint64_t window_terms) {
  const std::size_t threads = static_cast<std::size_t>(npu_utils::parallel_threads());
  const std::uint64_t slices = in.slice_batch() * in.second_axis_size();
  if (threads <= 1 || slices == 0 || npu_alu::conv_trace_enabled()) return 1;
  const std::uint64_t wanted = (8 * threads + slices - 1) / slices;
  const double macs = double(out.slice_height()) * double(out.slice_width()) *
                      double(out.slice_channel()) * double(out.last_partition_size()) *
                      double(window_terms);
  const auto most = static_cast<std::uint64_t>(macs / 1.0e6);
  return static_cast<std::size_t>(std::max<std::uint64_t>(1, std::min(wanted, most)));
}

// Depthwise or not is a run-time flag: the bodies are compiled once per
// element type instead of once per type and record (half the file's code).
template <typename T, typename B>
Result<Buffer> low_level_conv_of(bool depthwise, const WindowFields& op, const Tensor& input,
                                 const Tensor& filter, const Tensor& bias, const Tensor& output) {
  const LoweredConv<T, B> conv =
      TRY((lowered_conv<T, B>(depthwise, op, input, filter, bias, output)));
  const SliceWindow& w = conv.window;
  const WidthPadding<T> padding = TRY(slice_padding(*TRY(input.shape().as_lowered_activation()), w,
                                                    conv.fill, conv.target.slice_width()));
  constexpr bool kQuantised = std::is_same_v<B, std::int32_t>;
  // The kernel's filter side, widened and packed once for every slice.
  std::optional<npu_alu::PreparedQuantizedConv2d<T>> prepared;
  std::size_t parts = 1;
  if constexpr (kQuantised) {
    if (!depthwise) {
      PlainFilterCache::KernelKey key{conv.params,
                                      {conv.bias.begin(), conv.bias.end()},
                                      {w.stride.height, w.stride.width},
                                      {w.dilation.height, w.dilation.width},
                                      conv.groups};
      prepared = TRY(conv.unlowered->template kernel<T>(key, [&] {
        return npu_alu::PreparedQuantizedConv2d<T>::create(conv.params, conv.filter.view(),
                                                           conv.bias.view(), key.stride,
                                                           key.dilation, key.groups);
      }));
      parts = row_parts(*TRY(input.shape().as_lowered_activation()), conv.target,
                        w.kh * w.kw * conv.filter.shape()[3]);
    }
  }
  const SliceFunction<T> run = [&](std::size_t index, nd::Array<T> padded) -> Result<nd::Array<T>> {
    const nd::View<T> batch = padded.view().insert_axis(0);
    nd::Array<T> result;
    if constexpr (kQuantised) {
      // Each slice's own copy of the record, naming the slice.
      const npu_alu::ConvRequantParams params =
          npu_alu::ConvRequantParams(conv.params).with_slice_index(index);
      if (!depthwise) {
        result = parts > 1 ? TRY(run_in_row_parts(*prepared, padded, params, w, parts))
                           : TRY(prepared->run(batch, params));
      } else {
        result = TRY(npu_alu::quantized_depthwise_conv2d<T>(
            params, batch, conv.filter.view(), conv.bias.view(),
            {w.stride.height, w.stride.width, w.dilation.height, w.dilation.width, 1}));
      }
    } else if (depthwise) {
      result = TRY(npu_alu::alu::depthwise_conv2d<T>(batch, conv.filter.view(), conv.bias.view(),
                                                     w.stride.height, w.stride.width,
                                                     w.dilation.height, w.dilation.width));
    } else {
      result =
          TRY(npu_alu::alu::conv2d<T>(batch, conv.filter.view(), conv.bias.view(), w.stride.height,
                                      w.stride.width, w.dilation.height, w.dilation.width));
    }
    const auto sizes = result.shape();
    return nd::Array<T>::adopt(std::array<std::size_t, 3>{sizes[1], sizes[2], sizes[3]},
                               std::move(result).into_storage());
  };
  Tensor result = TRY(
      map_lowered_activation_slices<T>(input, output.element_type(), conv.target, run, padding));
  return result.buffer();
}

template <bool Depthwise, typename Record>
Result<Buffer> calculate_low_level_conv(const OperatorOption& option, const TensorMap& tensors,
                                        std::string_view name) {
  const auto& op = kind_record<Record>(option);
  const ConvTensors t = TRY(conv_tensors(op, tensors));
  const WindowFields fields = window_fields(op);
  if (t.kinds == ConvOperands::Quantised)
    return for_8bit_type(*t.input, [&]<typename T>() {
      return low_level_conv_of<T, std::int32_t>(Depthwise, fields, *t.input, *t.filter, *t.bias,
                                                *t.output);
    });
  if (t.kinds == ConvOperands::Float)
    return for_float_type(*t.input, [&]<typename T>() {
      return low_level_conv_of<T, T>(Depthwise, fields, *t.input, *t.filter, *t.bias, *t.output);
    });
  return npu_utils::fail("not implemented: {}", name);
}

}  // namespace

Result<Buffer> calculate_low_level_max_pool2d(const OperatorOption& option,
                                              const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::LowLevelMaxPool2d>(option);
  const Tensor* input = TRY(tensors.get(op.input));
  const Tensor* output = TRY(tensors.get(op.output));
  const SliceWindow w = TRY(slice_window(window_fields(op)));
  const ElementKind kind = input->element_type().kind();
  if (output->element_type().kind() == kind) {
    switch (kind) {
      case ElementKind::Float32:
        return low_level_max_pool_of<float>(*input, *output, w);
      case ElementKind::Bfloat16:
        return low_level_max_pool_of<npu_utils::bf16>(*input, *output, w);
      case ElementKind::Int8:
        return low_level_max_pool_of<std::int8_t>(*input, *output, w);
      case ElementKind::Uint8:
        return low_level_max_pool_of<std::uint8_t>(*input, *output, w);
      default:
        break;
    }
  }
  return npu_utils::fail("not implemented: LowLevelMaxPool2d");
}

Result<Buffer> calculate_low_level_conv2d(const OperatorOption& option, const TensorMap& tensors) {
  return calculate_low_level_conv<false, npu_ir::op::LowLevelConv2d>(option, tensors,
                                                                     "LowLevelConv2d");
}

Result<Buffer> calculate_low_level_depthwise_conv2d(const OperatorOption& option,
                                                    const TensorMap& tensors) {
  return calculate_low_level_conv<true, npu_ir::op::LowLevelDepthwiseConv2d>(
      option, tensors, "LowLevelDepthwiseConv2d");
}

}  // namespace npu_executor
