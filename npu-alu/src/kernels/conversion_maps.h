// Element-type conversion maps: widening of 8-bit codes with a zero point,
// of i4, bf16 and the 8-bit floats; the precision conversions between f64,
// f32 and bf16 (each bf16 rule a deliberate, different one); and the Int8
// output quantisation of the low-level normalisations. Each is one functor
// run by the map frame; none fails on any element value.
#pragma once

#include <cstdint>

#include "npu-utils/src/ndarray/array.h"
#include "npu-utils/src/ndarray/view.h"
#include "npu-utils/src/numbers/bf16.h"
#include "npu-utils/src/numbers/f8.h"
#include "npu-utils/src/numbers/i4.h"

namespace npu_alu {

// |q - zero_point| in 32-bit wrapping arithmetic (u8 zero-extended, i8
// sign-extended).
template <typename T>
npu_utils::nd::Array<std::int32_t> abs_diff_zero_point(const npu_utils::nd::View<T>& values,
                                                       std::int32_t zero_point);

// Exact widenings: i4 sign-extended; bf16 as the upper half of an f32 (a NaN
// gets its quiet bit first); the 8-bit floats through their value tables
// (every NaN code gives 0x7FC00000); f32 to f64.
npu_utils::nd::Array<std::int32_t> widen_i4_to_i32(
    const npu_utils::nd::View<npu_utils::i4>& values);
npu_utils::nd::Array<float> widen_bf16_to_f32(const npu_utils::nd::View<npu_utils::bf16>& values);
npu_utils::nd::Array<float> widen_f8_e4_to_f32(const npu_utils::nd::View<npu_utils::f8_e4>& values);
npu_utils::nd::Array<float> widen_f8_e5_to_f32(const npu_utils::nd::View<npu_utils::f8_e5>& values);
npu_utils::nd::Array<double> widen_f32_to_f64(const npu_utils::nd::View<float>& values);
// bf16 to canonical f32: every NaN 0x7FC00000, zeros and subnormals the zero
// of their sign.
npu_utils::nd::Array<float> widen_bf16_to_f32_canonical(
    const npu_utils::nd::View<npu_utils::bf16>& values);

// f64 to f32, nearest, ties to even.
npu_utils::nd::Array<float> narrow_f64_to_f32(const npu_utils::nd::View<double>& values);
// f64 to bf16 judged on the upper 32 bits of the f64 alone.
npu_utils::nd::Array<npu_utils::bf16> narrow_f64_to_bf16(const npu_utils::nd::View<double>& values);
// f32 to bf16, nearest, ties to even, subnormals kept, NaN quietened.
npu_utils::nd::Array<npu_utils::bf16> narrow_f32_to_bf16(const npu_utils::nd::View<float>& values);
// f32 to bf16 as the tensor unit's outputs round: every NaN 0x7FC0,
// subnormals flushed to the zero of their sign.
npu_utils::nd::Array<npu_utils::bf16> f32_to_bf16_bits_map(
    const npu_utils::nd::View<float>& values);

// Int8 output of the low-level normalisations: p = x * (1 / f32(scale)) in
// f32, rounded half away from zero and saturated (f32_to_fixed_point with 31
// integer bits), + zero_point saturating, clamped to -128..127.
npu_utils::nd::Array<std::int8_t> quantize_to_i8(const npu_utils::nd::View<float>& values,
                                                 double scale, std::int32_t zero_point);

}  // namespace npu_alu
