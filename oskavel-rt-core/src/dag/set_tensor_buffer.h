// Puts a run's data into a CPU task's scratch tensor map.
#pragma once

#include <cstdint>
#include <expected>

#include "npu-ir-common/src/buffer/buffer.h"
#include "npu-ir-common/src/tensor_map.h"
#include "oskavel-rt-core/src/errors.h"

namespace oskavel_rt_core::dag {

// Replaces the data buffer of tensor `index` (the old one is released), then
// checks it fits the tensor; a failed check leaves the new buffer in place.
// Errors: "Failed to get tensor({})", "Failed to set buffer({}), {}".
[[nodiscard]] std::expected<void, DeviceAccessError> set_tensor_buffer(
    npu_ir_common::TensorMap& map, std::uint32_t index, npu_ir_common::Buffer buffer);

}  // namespace oskavel_rt_core::dag
