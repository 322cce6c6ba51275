// Whether a Mean is computed as a pooling window (a four-axis input reduced
// over width, height or channel whose batch is a power of two) rather than
// by summation.
#pragma once

#include <cstdint>
#include <span>

#include "npu-ir-common/src/tensor.h"
#include "npu-utils/src/error.h"

namespace npu_executor {

// True when the input has four axes, every entry of `axes` names Width,
// Height or Channel in the input's axis map (an empty list passes), and the
// first size is a power of two. An entry at or beyond the input's axes, or
// an input shape without an axis map, is an error.
[[nodiscard]] npu_utils::Result<bool> is_windowed_mean(const npu_ir_common::Tensor& input,
                                                       std::span<const std::uint8_t> axes);

}  // namespace npu_executor
