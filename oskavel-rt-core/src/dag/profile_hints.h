// The device profiler's hints from a task graph's profile points, handed to
// the program load: one hint per point, in the points' order, so that a
// profile record's hint number is its point's position in the program.
#pragma once

#include <memory>
#include <vector>

#include "npu-utils/src/error.h"
#include "oskavel-rt-core/src/dag/model_entry.h"
#include "oskavel-rt-core/src/npu/npu_api.h"

namespace oskavel_rt_core::dag {

// The point kind is the hint kind (0 an instruction ... 5 a task's end); an
// instruction hint is named by its operator's kind text, the others have no
// name. A point whose indices do not fit the hint's 32-bit fields is an
// error naming it.
[[nodiscard]] npu_utils::Result<std::shared_ptr<const std::vector<npu::ProfileHint>>> profile_hints(
    const ProfileInfo& info);

}  // namespace oskavel_rt_core::dag
