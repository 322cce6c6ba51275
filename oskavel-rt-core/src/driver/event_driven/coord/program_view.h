// What loading an admitted model onto a device needs from its task graph:
// the binary, one DRAM area per NPU thread, and the constant tensors that
// live in each area.
#pragma once

#include <cstdint>

#include "npu-utils/src/error.h"
#include "oskavel-rt-core/src/dag/model_entry.h"
#include "oskavel-rt-core/src/npu/npu_api.h"

namespace oskavel_rt_core::driver {

// The view borrows from `model`, which must outlive it. Constants are the
// static tensors, each with its bytes, DRAM offset and descriptor (one
// missing is an error: the program cannot be loaded); hints are the profile
// points in order.
[[nodiscard]] npu_utils::Result<npu::ProgramView> program_view(const dag::ModelEntry& model,
                                                               std::uint64_t areas);

}  // namespace oskavel_rt_core::driver
