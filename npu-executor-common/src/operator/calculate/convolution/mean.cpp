// Mean over a list of axes, each kept with size 1: f32 sums divided by the
// count; 8-bit means as one convolution window with a constant filter, or
// through 64-bit sums and the device's mean requantisation.
#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "npu-alu/src/kernels/float_maps.h"
#include "npu-alu/src/kernels/lane_kernels.h"
#include "npu-alu/src/kernels/requantize_maps.h"
#include "npu-executor-common/src/operator/calculate/convolution/convolution_arms.h"
#include "npu-executor-common/src/operator/calculate/convolution/window_operands.h"
#include "npu-executor-common/src/operator/calculate/windowed_mean.h"
#include "npu-ir/src/common/operator/kinds/reduction.h"
#include "npu-utils/src/ndarray/map.h"
#include "npu-utils/src/ndarray/reduce.h"
#include "npu-utils/src/parallel/parallel_parts.h"

namespace npu_executor {

using npu_ir_common::Axis;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::Tensor;
using npu_utils::Result;
namespace nd = npu_utils::nd;

namespace {

Result<void> check_mean_axes(std::span<const std::uint8_t> axes, std::size_t ndim) {
  for (const std::uint8_t a : axes)
    if (a >= ndim)
      return npu_utils::fail("axis {} is out of bounds for an input of {} axes", a, ndim);
  return {};
}

// Each axis index plus 1 (on the byte): the same axes of a two-axis input
// seen as [1, s0, s1, 1].
std::vector<std::uint8_t> increment_axes(std::span<const std::uint8_t> axes) {
  std::vector<std::uint8_t> shifted(axes.begin(), axes.end());
  for (std::uint8_t& a : shifted) ++a;
  return shifted;
}

// Unlabeled inputs of four axes are read as N, H, W, C; two axes [s0, s1]
// as [1, s0, s1, 1], the positions shifted with them.
Result<Tensor> prepared_mean_input(const Tensor& input, std::vector<std::uint8_t>& axes) {
  const npu_ir_common::TensorShape& shape = input.shape();
  if (!shape.is_unlabeled() || (shape.ndim() != 4 && shape.ndim() != 2)) return input;
  const std::vector<std::uint64_t> sizes = shape.sizes();
  if (sizes.size() == 4)
    return Tensor::create(TRY(npu_ir_common::TensorShape::from_nhwc_sizes(sizes)),
                          input.element_type(), input.buffer());
  TRY(check_mean_axes(axes, 2));
  axes = increment_axes(axes);
  return Tensor::create(npu_ir_common::TensorShape::from_nhwc_array({1, sizes[0], sizes[1], 1}),
                        input.element_type(), input.buffer());
}

// The sums of the rows of `n` of row-major values (n and the values not
// none), each as fold_sum_f32 sums a lane (with its partial sums where the
// rows run along the last axis), in parts on the pool: a
// LayerNormalization's mean.
nd::Array<float> row_sums(std::span<const float> values, std::size_t n, bool partials,
                          std::vector<std::size_t> shape) {
  nd::Storage<float> sums(values.size() / n);
  npu_utils::for_each_part(
      values.size(), n, npu_utils::kCheapPart, [&](std::size_t first, std::size_t end) {
        for (std::size_t at = first; at < end; at += n)
          sums[at / n] = npu_alu::lane_sum_f32(values.data() + at, n, 1, partials);
      });
  return nd::Array<float>::adopt(shape, std::move(sums));
}

// f32 sums along each listed axis in list order (a repeated axis sums one
// element the second time), then one division by the count. The sums read
// the values as row-major: in place where they lie so (the strides of axes
// of size 1 made row-major too), else from a row-major copy.
Result<Buffer> float_mean(const Tensor& x, std::span<const std::uint8_t> axes) {
  const nd::View<float> view = TRY(x.aligned_view<float>());
  TRY(check_mean_axes(axes, view.ndim()));
  const std::vector<std::size_t> shape(view.shape().begin(), view.shape().end());
  const Result<nd::View<float>> in_place = view.into_shape(shape);
  std::optional<nd::Array<float>> copy;
  if (!in_place) copy = view.to_owned();
  const nd::View<float> rows = in_place ? *in_place : copy->view();
  // Each axis counts once: a repeated one is already of size 1.
  std::uint64_t count = 1;
  std::vector<std::size_t> summed = shape;
  for (const std::uint8_t a : axes) {
    count *= summed[a];
    summed[a] = 1;
  }
  // One axis whose lanes are the rows: only axes of size 1 follow it.
  const std::optional<std::span<const float>> dense = rows.as_contiguous_span();
  if (axes.size() == 1 && dense && !dense->empty() && shape[axes[0]] != 0 &&
      std::all_of(shape.begin() + axes[0] + 1, shape.end(), [](std::size_t s) { return s == 1; })) {
    // In row-major strides the last axis is the innermost (the highest
    // numbered of those of stride 1).
    return npu_ir_common::Buffer::from_array(npu_alu::divide_by_count(
        row_sums(*dense, shape[axes[0]], axes[0] + 1u == shape.size(), std::move(summed)).view(),
        count));
  }
  nd::Array<float> values =
      axes.empty() ? rows.to_owned() : TRY(npu_alu::fold_sum_f32(rows, axes[0]));
  for (const std::uint8_t a : axes.subspan(std::min<std::size_t>(1, axes.size())))
    values = TRY(npu_alu::fold_sum_f32(values.view(), a));
  return npu_ir_common::Buffer::from_array(npu_alu::divide_by_count(values.view(), count));
}

// The summing path: 64-bit sums of the stored values (zero point not
// subtracted), each mapped to zo + round(s / count x ratio - zi x ratio +
// 0.5) - 1.
template <typename T>
Result<Buffer> summed_mean(const Tensor& x, const Tensor& output,
                           std::span<const std::uint8_t> axes) {
  if (x.element_type().scales().size() != 1 || output.element_type().scales().size() != 1)
    return npu_utils::fail("the input and output of an 8-bit Mean need one scale each");
  const auto [zi, si] = x.element_type().zero_point_and_scale();
  const auto [zo, so] = output.element_type().zero_point_and_scale();
  const double ratio = si / so;
  const double offset = -static_cast<double>(zi) * ratio + 0.5;
  const nd::View<T> values = TRY(x.aligned_view<T>());
  TRY(check_mean_axes(axes, values.ndim()));
  std::vector<std::size_t> reduced(axes.begin(), axes.end());
  std::sort(reduced.begin(), reduced.end());
  reduced.erase(std::unique(reduced.begin(), reduced.end()), reduced.end());
  std::uint64_t count = 1;
  for (const std::size_t a : reduced) count *= values.shape()[a];
  const nd::Array<std::int64_t> wide =
      nd::map(values, [](T v) { return static_cast<std::int64_t>(v); });
  // Without the reduced axes the sums are in the row-major order of the
  // result that keeps them with size 1.
  const nd::Array<std::int64_t> sums = nd::fold_axes(
      wide, reduced, std::int64_t{0}, [](std::int64_t acc, std::int64_t v) { return acc + v; });
  return npu_ir_common::Buffer::from_array(
      npu_alu::requantize_mean<T>(sums.view(), {count, ratio, offset, zo}));
}

// The window path: the mean over Height, Width and possibly Channel as one
// convolution window with a constant filter, depthwise when Channel is kept.
Result<Buffer> windowed_mean(const Tensor& x, const Tensor& output,
                             std::span<const std::uint8_t> axes) {
  const npu_ir_common::LabeledShape* shape = TRY(window_operands::labeled_of(x));
  const auto listed = [&](Axis axis) -> Result<bool> {
    const std::size_t position = TRY(x.shape().axis_index(axis)).position();
    return std::find(axes.begin(), axes.end(), position) != axes.end();
  };
  const bool height = TRY(listed(Axis::Height));
  const bool width = TRY(listed(Axis::Width));
  const bool channel = TRY(listed(Axis::Channel));
  const std::uint64_t kh = height ? TRY(x.shape().height()) : 1;
  const std::uint64_t kw = width ? TRY(x.shape().width()) : 1;
  const std::uint64_t c = TRY(x.shape().channel());
  const std::array<std::uint64_t, 4> filter_nhwc = channel
                                                       ? std::array<std::uint64_t, 4>{1, kh, kw, c}
                                                       : std::array<std::uint64_t, 4>{c, kh, kw, 1};
  const AveragingWindow window = TRY(averaging_window(x, filter_nhwc));
  const npu_ir_common::LabeledShape described = TRY(shape->window_output_shape(
      {kh, kw}, filter_nhwc[0], npu_ir_common::HeightWidth::one(),
      npu_ir_common::Padding::uniform(0), npu_ir_common::HeightWidth::one()));
  const Tensor description = Tensor::without_buffer(described, output.element_type());
  const Conv2dWindow unit{npu_ir_common::Padding::uniform(0), npu_ir_common::HeightWidth::one(),
                          npu_ir_common::HeightWidth::one(), 1};
  if (channel) return conv2d_array(x, window.filter, window.bias, description, unit);
  return depthwise_conv2d_array(x, window.filter, window.bias, description, unit);
}

}  // namespace

Result<Buffer> calculate_mean(const Tensor& input, const Tensor& output,
                              std::span<const std::uint8_t> axes, bool window_path) {
  const ElementKind kind = input.element_type().kind();
  if ((kind != ElementKind::Uint8 && kind != ElementKind::Int8) ||
      output.element_type().kind() != kind)
    return npu_utils::fail("unsupported element type for MEAN");
  if (window_path) return windowed_mean(input, output, axes);
  if (kind == ElementKind::Int8) return summed_mean<std::int8_t>(input, output, axes);
  return summed_mean<std::uint8_t>(input, output, axes);
}

Result<Buffer> calculate_mean(const npu_ir::OperatorOption& option,
                              const npu_ir_common::TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::Mean>(option);
  const Tensor* input = TRY(tensors.get(op.input));
  const Tensor* output = TRY(tensors.get(op.output));
  std::vector<std::uint8_t> axes;
  for (const npu_ir_common::AxisIndex a : op.axes) axes.push_back(a.value());
  const Tensor x = TRY(prepared_mean_input(*input, axes));
  const bool window_path = TRY(is_windowed_mean(x, axes));
  const ElementKind kind = input->element_type().kind();
  if (output->element_type().kind() == kind) {
    switch (kind) {
      case ElementKind::Float32:
        return float_mean(x, axes);
      case ElementKind::Uint8:
      case ElementKind::Int8:
        return calculate_mean(x, *output, axes, window_path);
      default:
        break;
    }
  }
  return npu_utils::fail("not implemented: Mean");
}

}  // namespace npu_executor
