// Reference convolutions over f32 and bf16 channels-last arrays: the bias,
// then every product added one at a time in a fixed order, each operation
// rounded to the element type (bf16: through f32, rounded after each step).
#pragma once

#include <cstddef>
#include <span>

#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/array.h"
#include "npu-utils/src/ndarray/view.h"

namespace npu_alu::alu {

// Input [N, S1 .. Sk, C], weight [C_out, K1 .. Kk, C / groups], bias of
// C_out. Loops n, group, output channel, output position; the sum runs over
// kernel positions (row-major), then the group's input channels. Channels
// beyond groups x (C_out / groups) stay zero. T is float or bf16.
template <typename T>
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<T>> conv_nd(
    npu_utils::nd::View<T> input, npu_utils::nd::View<T> weight, npu_utils::nd::View<T> bias,
    std::span<const std::size_t> strides, std::span<const std::size_t> dilations,
    std::size_t groups);

// The grouped core of conv2d and depthwise_conv2d: input [N, H, W, C],
// filter [C_out, KH, KW, C / groups]; conv_nd over the two spatial axes.
template <typename T>
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<T>> grouped_conv2d(
    npu_utils::nd::View<T> input, npu_utils::nd::View<T> filter, npu_utils::nd::View<T> bias,
    std::size_t stride_h, std::size_t stride_w, std::size_t dilation_h, std::size_t dilation_w,
    std::size_t groups);

// Input [N, H, W, C], filter [C_out, KH, KW, C]: sums over kh, kw, ci.
// "filter depth({}) is not equal to input depth({})." on a depth mismatch.
template <typename T>
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<T>> conv2d(
    npu_utils::nd::View<T> input, npu_utils::nd::View<T> filter, npu_utils::nd::View<T> bias,
    std::size_t stride_h, std::size_t stride_w, std::size_t dilation_h, std::size_t dilation_w);

// Input [N, H, W, C], filter [KH, KW, C]: channel c convolved with its own
// filter plane; sums over kh, kw.
template <typename T>
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<T>> depthwise_conv2d(
    npu_utils::nd::View<T> input, npu_utils::nd::View<T> filter, npu_utils::nd::View<T> bias,
    std::size_t stride_h, std::size_t stride_w, std::size_t dilation_h, std::size_t dilation_w);

}  // namespace npu_alu::alu
