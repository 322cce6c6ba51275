// Requantising a tensor into another tensor's element type within a
// clipping range (the quantisation arms, Softmax's and Gemm's last step, and
// the entry's clipping step), with its sign-flip shortcut between Uint8 and
// Int8 over the same range; and the fixed-point rescale of integer arrays
// into a quantised type within a clipping range.
#pragma once

#include <cstdint>

#include "npu-ir-common/src/buffer/buffer.h"
#include "npu-ir-common/src/element_type.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/view.h"

namespace npu_executor {

// The bytes of `output`'s element type (its shape; its buffer is not read)
// holding `input`'s values held within [clip_min, clip_max] (real values):
//  - between Uint8 and Int8 tensors of equal shapes, each quantised per
//    tensor over the same range, without clipping: every byte with its top
//    bit flipped;
//  - between equal per-tensor Uint8, Int8 or Int32 types of a dense tensor
//    (the entry's clipping step): every code held within [q(clip_min),
//    q(clip_max)], the same as the paths below give (the input's buffer
//    itself when that range is the whole type);
//  - Float32 onto the same type of a dense tensor: each value held within
//    the bounds in f64 and narrowed, as the path through real values does;
//  - Int8 to Int8: the fixed-point rescale of requantize_array;
//  - otherwise through real values: dequantised, clamped (NaN stays NaN),
//    quantised into the output's type.
// Bounds out of order or NaN fail a non-empty input with "assertion failed:
// min <= max"; the tensor layer's errors pass through.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> requantize_tensor(
    const npu_ir_common::Tensor& input, const npu_ir_common::Tensor& output, double clip_min,
    double clip_max);

// Whether `input` and `output` are Float32 tensors of one shape, dense,
// whose buffer holds the elements alone, aligned: a float kind may then
// read and write the values in place of their layouts.
[[nodiscard]] bool keeps_floats(const npu_ir_common::Tensor& input,
                                const npu_ir_common::Tensor& output);

// The elements of `values`, integers in `from`'s quantisation, rescaled into
// `to` (Int8; for i32 values Int8 or Int32) with RequantParams from both
// types' zero points and scales, clamped to the clipping range quantised into
// `to`; in row-major order. Both types must be quantised per tensor.
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> requantize_array(
    const npu_utils::nd::View<std::int8_t>& values, const npu_ir_common::ElementType& from,
    const npu_ir_common::ElementType& to, double clip_min, double clip_max);
[[nodiscard]] npu_utils::Result<npu_ir_common::Buffer> requantize_array(
    const npu_utils::nd::View<std::int32_t>& values, const npu_ir_common::ElementType& from,
    const npu_ir_common::ElementType& to, double clip_min, double clip_max);

}  // namespace npu_executor
