// The requantising element maps: integers expressed in one quantisation
// rescaled into another with the Q31 multiplier of RequantParams, the output
// zero point added without wrap-around, and the result clamped (to bounds
// from a clipping, or to the output type); the sum and mean requantisations
// of the 8-bit reductions; and the Int8 parameter maps of per-axis operands.
#pragma once

#include <cstdint>

#include "npu-alu/src/requant_params.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/array.h"
#include "npu-utils/src/ndarray/view.h"

namespace npu_ir_common {
struct QuantizationParameter;
}

namespace npu_alu {

// Clamp bounds in the output type.
template <typename Out>
struct OutputBounds {
  Out lower;
  Out upper;
};

// For every element x: d = x - input offset (32-bit, wrapping), r =
// multiply_by_quantized_multiplier(d, multiplier, shift), then r + output
// offset clamped to [lower, upper]. Bounds out of order fail a non-empty
// input with "assertion failed: min <= max" before any element is computed.
// Instances: i32 -> i32, i32 -> i8, i8 -> i8 (bounds from a clipping) and,
// through the saturating form, i32 -> i8 and i32 -> u8.
template <typename In, typename Out>
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<Out>> requantize_map(
    const npu_utils::nd::View<In>& values, const RequantParams& params, OutputBounds<Out> bounds);
// The saturating instances: bounds are the whole range of Out.
template <typename In, typename Out>
npu_utils::nd::Array<Out> requantize_map(const npu_utils::nd::View<In>& values,
                                         const RequantParams& params);

// The 8-bit reductions' requantisations of i32 sums S (Out is u8 or i8):
// sum:  round_half_away(f64(S) * scale + bias) saturated to i32, + zero point,
//       clamped to Out;
// mean: round_half_away((f64(S) / f64(count)) * scale + bias) saturated, +
//       zero point - 1, clamped to Out (the device's result: round(x + 0.5) - 1
//       with the bias the operator passes).
struct SumRequantisation {
  double scale = 0;
  double bias = 0;
  std::int32_t zero_point = 0;
};
struct MeanRequantisation {
  std::uint64_t count = 0;
  double scale = 0;
  double bias = 0;
  std::int32_t zero_point = 0;
};
template <typename Out>
npu_utils::nd::Array<Out> requantize_sum(const npu_utils::nd::View<std::int32_t>& sums,
                                         const SumRequantisation& params);
template <typename Out>
npu_utils::nd::Array<Out> requantize_mean(const npu_utils::nd::View<std::int32_t>& sums,
                                          const MeanRequantisation& params);
// The same over 64-bit sums (the Mean kind sums in 64 bits).
template <typename Out>
npu_utils::nd::Array<Out> requantize_mean(const npu_utils::nd::View<std::int64_t>& sums,
                                          const MeanRequantisation& params);

// x + zero_point for every element, in place, saturated to the i32 range.
void add_zero_point(npu_utils::nd::Array<std::int32_t>& values, std::int32_t zero_point);
// Every element clamped to -128..127.
npu_utils::nd::Array<std::int8_t> saturate_to_i8(const npu_utils::nd::View<std::int32_t>& values);

// The Int8 scale and zero point of every parameter {min, max}: scale
// (max - min) / 255, or 2^-52 for an empty range; zero point -128 - r with r
// = min / scale rounded half away from zero and saturated (NaN gives 0), the
// subtraction wrapping in 32 bits.
npu_utils::nd::Array<double> int8_scale_from_range(
    const npu_utils::nd::View<npu_ir_common::QuantizationParameter>& parameters);
npu_utils::nd::Array<std::int32_t> int8_zero_point_from_range(
    const npu_utils::nd::View<npu_ir_common::QuantizationParameter>& parameters);

}  // namespace npu_alu
