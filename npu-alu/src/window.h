// Size rules of windowed and broadcasting kernels: the dilated extent of a
// kernel, output positions of a sliding window per axis, window starts, and
// the common shape of several shapes under right-aligned broadcasting.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "npu-ir-common/src/shape/conv_output_size.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/small_vec.h"

namespace npu_alu {

// One axis: dilation x (kernel - 1) + 1 and (output, remainder), with the
// checks kernel ("kernel({}) > 0"), extent ("input({}) >= kernel({})") and
// stride ("attempt to divide by zero"), an extent that overflows 64 bits
// being an error too. The try_ forms return the failure; the others stop.
using npu_ir_common::conv_output_size;
using npu_ir_common::ConvOutputSize;
using npu_ir_common::dilated_kernel_size;
using npu_ir_common::try_conv_output_size;
using npu_ir_common::try_dilated_kernel_size;

// The output length per axis over as many axes as the shortest list has; the
// first failing axis ends it with its failure.
[[nodiscard]] npu_utils::Result<std::vector<std::uint64_t>> try_conv_output_sizes(
    std::span<const std::uint64_t> inputs, std::span<const std::uint64_t> kernels,
    std::span<const std::uint64_t> strides, std::span<const std::uint64_t> dilations);
std::vector<std::uint64_t> conv_output_sizes(std::span<const std::uint64_t> inputs,
                                             std::span<const std::uint64_t> kernels,
                                             std::span<const std::uint64_t> strides,
                                             std::span<const std::uint64_t> dilations);

// The first input position of output position `index`: index x stride
// (wrapping), before dilation and padding.
constexpr std::uint64_t window_start(std::uint64_t index, std::uint64_t stride) {
  return index * stride;
}

using BroadcastShape = npu_utils::nd::SmallVec<std::uint64_t, 4>;

// The common shape of `shapes` aligned at their last axes: per axis the one
// size other than 1 (0 included), or 1. Nothing for an empty list or when two
// sizes other than 1 differ on one axis; an empty shape for empty shapes.
std::optional<BroadcastShape> broadcast_shape(
    std::span<const std::span<const std::uint64_t>> shapes);
std::optional<BroadcastShape> broadcast_shape(std::span<const std::vector<std::uint64_t>> shapes);

}  // namespace npu_alu
