// The code of one LeakyRelu result in a u8 or i8 output: each position is
// quantised with the range its output element type holds there, looked up
// again for every element, so per-axis types give every group its range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "npu-ir-common/src/element_type.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/array.h"

namespace npu_executor {

// T is std::uint8_t or std::int8_t. The range {min, max} comes from
// `element_type.quantization_parameter_at(shape, index)`, whose error is
// returned as it is; it gives the scale (max - min) / 255 (2^-52 when
// min == max) and the zero point qmin - round(min / scale), and the value
// at `index` of `values` is quantised with them. "abnormal scale: {}" for
// a zero, infinite or NaN scale. `values` has the shape `shape`.
template <typename T>
[[nodiscard]] npu_utils::Result<T> range_quantized_element(
    std::span<const std::size_t> index, const npu_ir_common::ElementType& element_type,
    std::span<const std::size_t> shape, const npu_utils::nd::Array<double>& values);

// The array of range_quantized_element over every index of `shape`, in
// row-major order; the first failing element's error is the result.
template <typename T>
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<T>> range_quantized_array(
    const npu_ir_common::ElementType& element_type, std::span<const std::size_t> shape,
    const npu_utils::nd::Array<double>& values);

}  // namespace npu_executor
