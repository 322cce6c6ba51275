// Quantised L1 and L2 normalisation of the rows (last axis) of an 8-bit
// array in integer arithmetic: each deviation from the input zero point
// divided by the row's norm, scaled by 128 and offset by the output zero point.
#pragma once

#include <cstdint>

#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/array.h"

namespace npu_alu {

// The norm sums (32-bit, wrapping) of one row's deviations.
std::int32_t l1_norm_sum(std::int32_t input_zero_point, std::span<const std::uint8_t> row);
std::int32_t l1_norm_sum(std::int32_t input_zero_point, std::span<const std::int8_t> row);
std::int32_t l2_norm_sum(std::int32_t input_zero_point, std::span<const std::uint8_t> row);
std::int32_t l2_norm_sum(std::int32_t input_zero_point, std::span<const std::int8_t> row);

// p = 1 or 2; any other p fails with "l1/l2 normalization implemented only,
// but given p: {}". T is std::uint8_t or std::int8_t.
template <typename T>
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<T>> quantized_normalize(
    npu_utils::nd::Array<T> values, std::int32_t input_zero_point, std::int32_t output_zero_point,
    std::uint64_t p);

}  // namespace npu_alu
