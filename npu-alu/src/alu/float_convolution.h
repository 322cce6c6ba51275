// Reference convolutions over f32 and bf16 channels-last arrays: the bias,
// then every product added one at a time in a fixed order, each operation
// rounded to the element type (bf16: through f32, rounded after each step).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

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

// The shape of conv_nd's f32 result, [N, O1 .. Ok, C_out], or the error
// conv_nd gives for these operands.
[[nodiscard]] npu_utils::Result<std::vector<std::size_t>> conv_nd_shape(
    npu_utils::nd::View<float> input, npu_utils::nd::View<float> weight,
    npu_utils::nd::View<float> bias, std::span<const std::size_t> strides,
    std::span<const std::size_t> dilations, std::size_t groups);
// The same for an input of `input_shape` (one not yet padded to it).
[[nodiscard]] npu_utils::Result<std::vector<std::size_t>> conv_nd_shape(
    std::span<const std::size_t> input_shape, npu_utils::nd::View<float> weight,
    npu_utils::nd::View<float> bias, std::span<const std::size_t> strides,
    std::span<const std::size_t> dilations, std::size_t groups);

// conv_nd of f32, the same bytes written in any layout: element (n, o1 ..
// ok, co) at out + n x out_strides[0] + o_i x out_strides[i] + co x
// out_strides[k + 1] (element strides), so a channel-first output takes
// its result without a transposing copy. No other element of `out` is
// written; groups that do not divide the output channels are refused.
// `packed`: the weight as pack_conv_filter packs it (a program's constant
// filter packed once), or empty to pack it for the call.
[[nodiscard]] npu_utils::Result<void> conv_nd_into(
    npu_utils::nd::View<float> input, npu_utils::nd::View<float> weight,
    npu_utils::nd::View<float> bias, std::span<const std::size_t> strides,
    std::span<const std::size_t> dilations, std::size_t groups, float* out,
    std::span<const std::ptrdiff_t> out_strides, std::span<const float> packed = {});

// The weight of conv_nd_into ([C_out, K1 .. Kk, C / groups], any strides)
// packed as its products read it, for `groups` that divide C_out.
std::vector<float> pack_conv_filter(npu_utils::nd::View<float> weight, std::size_t groups);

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
