// A slice read out of a tensor without editing it.
#pragma once

#include <span>

#include "npu-ir-common/src/tensor.h"

namespace npu_ir_common {

// The data `t.slice(requests)` would leave, with `t` unchanged and with the
// same errors: for callers that want only the bytes, without copying the
// tensor's record to edit it.
[[nodiscard]] npu_utils::Result<Buffer> sliced_data(const Tensor& t,
                                                    std::span<const AxisSlice> requests);

}  // namespace npu_ir_common
