// Rescaling of i32 accumulator arrays by real factors with the device's
// fixed-point arithmetic: one factor for the whole array, or an array of
// factors broadcast against it (per-channel quantisation).
#pragma once

#include <cstdint>

#include "npu-utils/src/error.h"
#include "npu-utils/src/ndarray/array.h"

namespace npu_alu {

// Every element x becomes multiply_by_quantized_multiplier(x, m) with m =
// quantize_multiplier(factor), derived once. Works in place on the array it
// takes over (whose elements are one contiguous row-major block) and returns
// it. A factor that quantize_multiplier refuses is returned as its error.
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<std::int32_t>> rescale_fixed_point(
    npu_utils::nd::Array<std::int32_t> values, double factor);

// Every accumulator rescaled by its broadcast factor, in place. Factors that
// do not broadcast to the accumulators' shape stop with an invariant failure
// (a broken promise of the caller); a factor that quantize_multiplier refuses
// is returned as its error.
[[nodiscard]] npu_utils::Result<npu_utils::nd::Array<std::int32_t>> rescale_fixed_point_broadcast(
    npu_utils::nd::Array<std::int32_t> accumulators, npu_utils::nd::Array<double> factors);

}  // namespace npu_alu
