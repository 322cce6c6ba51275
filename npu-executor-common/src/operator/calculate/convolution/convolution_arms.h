// The convolution family: the two-dimensional convolution over 8-bit
// quantised tensors (`conv2d_array`) and over f32 and bf16 tensors
// (`calculate_conv2d`), the Conv2d arm that picks between them by the
// element types of its four tensors, the depthwise and n-dimensional
// convolutions, and max pooling. Arrays are re-ordered into N, H, W, C
// for the kernels of npu-alu and the result lands in the output's order.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "npu-executor-common/src/operator/calculate/calculate.h"
#include "npu-ir/src/common/operator/kinds/convolution.h"

namespace npu_executor {

// The window of a two-dimensional convolution as its callers pass it.
struct Conv2dWindow {
  npu_ir_common::Padding padding{};
  npu_ir_common::HeightWidth stride{1, 1};
  npu_ir_common::HeightWidth dilation{1, 1};
  std::uint64_t groups = 1;
};

// Input, filter and output of one 8-bit type (u8 or i8), an Int32 bias:
// the input padded with its zero point (which must fit the type), grouped
// convolution with per-output-channel requantisation.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> conv2d_array(
    const npu_ir_common::Tensor& input, const npu_ir_common::Tensor& filter,
    const npu_ir_common::Tensor& bias, const npu_ir_common::Tensor& output,
    const Conv2dWindow& window);
// All four tensors f32 or all bf16; zero padding, groups 1 only.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_conv2d(
    const npu_ir_common::Tensor& input, const npu_ir_common::Tensor& filter,
    const npu_ir_common::Tensor& bias, const npu_ir_common::Tensor& output,
    const Conv2dWindow& window);

[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_conv2d(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

// Conv2dTranspose over 8-bit tensors (conv2d_transpose.cpp): dilation
// (1, 1) only; the padding's top and left place the output's window in
// the full result, which must hold it.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_conv2d_transpose(
    const npu_ir_common::Tensor& input, const npu_ir_common::Tensor& filter,
    const npu_ir_common::Tensor& bias, const npu_ir_common::Tensor& output,
    const Conv2dWindow& window);
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_conv2d_transpose(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

// The depthwise bodies (depthwise.cpp): filter axes C, H, W, N with a
// Channel of 1, N equal to the input's channels; output channel c reads
// input channel c.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> depthwise_conv2d_array(
    const npu_ir_common::Tensor& input, const npu_ir_common::Tensor& filter,
    const npu_ir_common::Tensor& bias, const npu_ir_common::Tensor& output,
    const Conv2dWindow& window);
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_depthwise_conv2d(
    const npu_ir_common::Tensor& input, const npu_ir_common::Tensor& filter,
    const npu_ir_common::Tensor& bias, const npu_ir_common::Tensor& output,
    const Conv2dWindow& window);
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_depthwise_conv2d(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

// The n-dimensional window of Conv: one entry per spatial axis.
struct ConvNdWindow {
  std::span<const npu_ir_common::GeneralPadding> padding;
  std::span<const std::uint64_t> stride;
  std::span<const std::uint64_t> dilation;
  std::uint64_t groups = 1;
};

// Conv (conv_nd.cpp): input [N, C, D1..Dk], filter [M, C / groups,
// K1..Kk], bias [M], output [N, M, O1..Ok], axes by position. The float
// body checks the output's sizes; both refuse fewer than two axes.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_conv(
    const npu_ir_common::Tensor& input, const npu_ir_common::Tensor& filter,
    const npu_ir_common::Tensor& bias, const npu_ir_common::Tensor& output,
    const ConvNdWindow& window);
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_conv_quantized(
    const npu_ir_common::Tensor& input, const npu_ir_common::Tensor& filter,
    const npu_ir_common::Tensor& bias, const npu_ir_common::Tensor& output,
    const ConvNdWindow& window);
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_conv(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

// MaxPool2d (pooling.cpp): every element type pooled on its real values
// (quantised ones dequantised), padded with 0 or the output's lowest value
// (minus infinity for floats), and quantised into the output.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_max_pool2d(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// AveragePool2d (pooling.cpp): f32 and bf16 means over undilated windows,
// u8 and i8 through the depthwise body (dilated windows, requantised);
// padding counts in the divisor.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_average_pool2d(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// The integer weight q of an 8-bit average over `count` elements: as large
// as keeps 255 x q x count within an i32 accumulator, between 1 and 255.
std::int32_t average_pool_weight(std::uint64_t count);

// The constant filter and zero bias of an 8-bit window mean (AveragePool2d,
// Mean): a filter of `filter_nhwc` sizes in the input's 8-bit type whose
// every weight is q = average_pool_weight(H x W x C of the filter) (stored
// q - 128 over zero point -128 for i8) at scale 1 / (count x q), and an
// Int32 zero bias per filter batch at the input's scale times that.
struct AveragingWindow {
  npu_ir_common::Tensor filter;
  npu_ir_common::Tensor bias;
};
[[nodiscard]] npu_utils::Result<AveragingWindow> averaging_window(
    const npu_ir_common::Tensor& input, std::array<std::uint64_t, 4> filter_nhwc);

// Mean (mean.cpp) over the listed axes, each kept with size 1: f32 sums
// along each axis in list order divided by the count; u8 and i8 as one
// convolution window (is_windowed_mean) or through 64-bit sums and the
// mean requantisation. The input prepared as the arm does (unlabeled four
// axes labeled N, H, W, C; two axes [s0, s1] as [1, s0, s1, 1]).
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_mean(
    const npu_ir_common::Tensor& input, const npu_ir_common::Tensor& output,
    std::span<const std::uint8_t> axes, bool window_path);
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_mean(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

// The lowered window operators (low_level_window.cpp): each slice of a
// lowered activation padded in width only and run through the kernel; the
// result laid out in the output's lowered shape. LowLevelMaxPool2d takes
// windows of consecutive elements (its dilation enters the output size
// only) and keeps the input's codes under the output's element type.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_low_level_max_pool2d(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
// The filter and bias unlowered once (GroupOuter of the output folded into
// its ChannelOuter); 8-bit slices padded with the input's zero point, each
// requantised with its flat slice index.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_low_level_conv2d(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> calculate_low_level_depthwise_conv2d(
    const npu_ir::OperatorOption& option, const npu_ir_common::TensorMap& tensors);

}  // namespace npu_executor
