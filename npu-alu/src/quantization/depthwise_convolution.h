// The quantised depthwise 2-D convolution with a depth multiplier over
// channels-last 8-bit arrays: output channel oc reads input channel
// oc / multiplier through filter channel oc; checked i32 sums, requantised.
#pragma once

#include <cstddef>
#include <cstdint>

#include "npu-alu/src/requant_params.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/array.h"
#include "npu-utils/src/ndarray/view.h"

namespace npu_alu {

struct DepthwiseGeometry {
  std::size_t stride_h = 1, stride_w = 1, dilation_h = 1, dilation_w = 1;
  std::size_t depth_multiplier = 1;
};

// Input [N, H, W, C] or [H, W, C], filter [KH, KW, CF] with CF >= C x M,
// bias of at least C x M entries. Elements computed n, oh, ow, oc; the first
// running sum that leaves i32 fails with "an integer overflow occurred during
// the calculation of the dot product, bias: {}". Emits trace records.
template <typename T>
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<T>> quantized_depthwise_conv2d(
    const ConvRequantParams& params, npu_utils::nd::View<T> input, npu_utils::nd::View<T> filter,
    npu_utils::nd::View<std::int32_t> bias, const DepthwiseGeometry& geometry);

}  // namespace npu_alu
