// Filling a scratch tensor map with a run's buffers.
#include "oskavel-rt-core/src/dag/set_tensor_buffer.h"

#include <fmt/format.h>

namespace oskavel_rt_core::dag {

// Finds the tensor, moves the caller's buffer into it and has the tensor validate itself with that
// buffer in place. An unknown index returns before any buffer is replaced, and the buffer passed
// in is then released. Both failures come back as `FatalError` with the index in the text.
std::expected<void, DeviceAccessError> set_tensor_buffer(npu_ir_common::TensorMap& map,
                                                         std::uint32_t index,
                                                         npu_ir_common::Buffer buffer) {
  auto tensor = map.get_mut(npu_ir_common::TensorIndex{index});
  if (!tensor)
    return std::unexpected(DeviceAccessError::text(DeviceAccessError::Kind::FatalError,
                                                   fmt::format("Failed to get tensor({})", index)));
  (*tensor)->buffer_mut() = std::move(buffer);
  if (auto valid = (*tensor)->validate(); !valid)
    return std::unexpected(DeviceAccessError::text(
        DeviceAccessError::Kind::FatalError,
        fmt::format("Failed to set buffer({}), {}", index, valid.error().to_string())));
  return {};
}

}  // namespace oskavel_rt_core::dag
