// The element maps that bring 8-bit convolution operands into i32: widening
// by value, removing the input zero point, and removing one channel's filter
// zero point from its weight slice. Subtractions wrap in 32 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/array.h"
#include "npu-utils/src/ndarray/view.h"

namespace npu_alu {

// u8 zero-extended, i8 sign-extended; same shape, laid out by the map frame
// (the operand's memory order when contiguous, else row-major).
template <typename T>
npu_utils::nd::Array<std::int32_t> widen_to_i32(npu_utils::nd::View<T> operand);
template <typename T>
npu_utils::nd::Array<std::int32_t> subtract_zero_point(npu_utils::nd::View<T> operand,
                                                       std::int32_t zero_point);
// slice - zero_points[channel]; a channel beyond the list is an error unless
// the slice is empty (then the list is not read).
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<std::int32_t>> subtract_channel_zero_point(
    npu_utils::nd::View<std::int32_t> slice, std::span<const std::int32_t> zero_points,
    std::size_t channel);

}  // namespace npu_alu
