// The quantised softmax over the last axis of an 8-bit array in fixed point:
// exponentials from a 256-entry Q0.31 table indexed by the distance to the
// row maximum, a Q12.19 sum, its fixed-point reciprocal, 2^output_bits scale.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/array.h"
#include "npu-utils/src/ndarray/view.h"

namespace npu_alu {

// Entry (-k) mod 256 holds exp(-k x scale x beta) in Q0.31 (entry 0 capped at
// 2^31 - 1), for k below the configuration's table length.
std::vector<std::int32_t> softmax_exponent_table(double scale, float beta);

// Every row of `values` (consecutive runs of the last axis) replaced by its
// softmax: q / 2^output_bits, offset by the type's minimum. The last
// `padding_count` elements of each row are padding that the sum leaves out.
// Fails with "sum_of_exps({}) should be non-negative" and "exponent({})
// should be less than bit_len({})"; T is std::uint8_t or std::int8_t.
template <typename T>
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<T>> quantized_softmax(
    npu_utils::nd::Array<T> values, npu_utils::nd::View<std::int32_t> table,
    std::uint64_t output_bits, std::int32_t padding_count);

// The same over the rows of a two-axis array, row r with its own padding
// count.
template <typename T>
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<T>> quantized_softmax_rows(
    npu_utils::nd::Array<T> values, npu_utils::nd::View<std::int32_t> table,
    std::uint64_t output_bits, std::span<const std::int32_t> padding_counts);

}  // namespace npu_alu
