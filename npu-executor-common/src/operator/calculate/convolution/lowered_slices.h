// The frame of the lowered window operators: a lowered activation cut into
// its slices, each slice handed to the operator's slice function as a
// height x width x channel array, and the slices' results joined and laid
// out in the output's lowered shape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "npu-ir-common/src/element_type.h"
#include "npu-ir-common/src/shape/lowered_activation.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/array.h"

namespace npu_executor {

// The layouts the frame walks: a record that holds together, the batch
// first and the slices second, HeightOuter and ChannelOuter among the
// partition axes, and exactly Height, Width and Channel within a slice.
[[nodiscard]] npu_utils::Result<void> check_lowered_window_layout(
    const npu_ir_common::LoweredActivationShape& shape);

// Called with the flat slice index (batch x slices per batch + slice) and
// the slice as an owned [h, w, channels] array, channel k being outer
// channel k / c and inner channel k % c (GroupOuter outermost). Results
// must agree in width and channels. Called from the threads of the
// data-parallel pool, for several slices at once.
template <typename T>
using SliceFunction =
    std::function<npu_utils::Result<npu_utils::nd::Array<T>>(std::size_t, npu_utils::nd::Array<T>)>;

// Columns of `fill` added before and after the width of every slice.
template <typename T>
struct WidthPadding {
  std::uint64_t left = 0, right = 0;
  T fill{};
};

// Runs `slice` over every slice of the lowered activation `input` (batch
// first, in-slice axes Height, Width, Channel in any order), each padded
// in width by `padding` as it is copied out, and returns the joined results
// as a tensor of `element_type` laid out in `target`. Instantiated for
// float, bf16, i8 and u8.
template <typename T>
[[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> map_lowered_activation_slices(
    const npu_ir_common::Tensor& input, const npu_ir_common::ElementType& element_type,
    const npu_ir_common::LoweredActivationShape& target, const SliceFunction<T>& slice,
    const WidthPadding<T>& padding = {});

// Slice results [batch][slice] of [h, w, c] joined along the height into
// an N, H, W, C tensor of `element_type`, laid out in exactly `target`,
// whose height and channels it must fill.
template <typename T>
[[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> lowered_activation_from_slices(
    std::vector<std::vector<npu_utils::nd::Array<T>>> slices,
    const npu_ir_common::ElementType& element_type,
    const npu_ir_common::LoweredActivationShape& target);

}  // namespace npu_executor
