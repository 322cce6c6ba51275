// Conversion of f64 arrays into a tensor's host type with the element
// type's own quantisation: one parameter for the whole tensor, or one per
// quantisation group along the quantisation axes.
#pragma once

#include <span>

#include "npu-ir-common/src/element_type.h"
#include "npu-ir-common/src/tensor/host_type.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/array.h"

namespace npu_ir_common {

// T is a host type with a quantisation rule: u8, i8, i16, i32 and i4
// quantise (zero point plus the rounded quotient, clamped); f32, f64, f16,
// bf16 and i64 convert plainly. `sizes` are the tensor's axis sizes, over
// which per-axis parameters are laid out; the array must have them.
// "abnormal scale: {}" for a zero, infinite or NaN scale.
template <typename T>
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<T>> quantize_array(
    const npu_utils::nd::Array<double>& array, const ElementType& element_type,
    std::span<const std::size_t> sizes);

}  // namespace npu_ir_common
