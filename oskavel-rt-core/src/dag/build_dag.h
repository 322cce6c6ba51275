// `build_dag`: turns a compiled program into the session's `ModelEntry` —
// tasks from the external operators and the device executions, who reads and
// writes each tensor, what each task waits for, the placement sets and the
// host buffers runs start from.
#pragma once

#include <cstdint>

#include "npu-config/src/config.h"
#include "npu-utils/src/error.h"
#include "oskavel-rt-core/src/dag/compiled_parts.h"
#include "oskavel-rt-core/src/dag/model_entry.h"

namespace oskavel_rt_core::dag {

// Consumes the program's parts. Every failure is a defect of the compiled
// program; the build stops at the first and leaves nothing behind.
[[nodiscard]] npu_utils::Result<ModelEntry> build_dag(std::uint32_t model_id,
                                                      const npu_config::Config& config,
                                                      CompiledParts program);

}  // namespace oskavel_rt_core::dag
