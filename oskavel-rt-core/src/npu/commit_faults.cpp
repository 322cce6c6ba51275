// The commit wait's failure handling.
#include "oskavel-rt-core/src/npu/commit_faults.h"

#include <fmt/format.h>

#include "oskavel-rt-core/src/npu/raw/raw_npu.h"

namespace oskavel_rt_core::npu {

CommitFaults::Decision CommitFaults::on_failure(const HalError& error) const {
  if (error.kind() == HalError::Kind::FailedToLoadLibrary)
    return {Action::DeviceLost, fmt::format("NPU Fatal error ({})", error)};
  // The library reported more commits than the buffer holds: those commits
  // are lost, but the device is not.
  if (error.code() == kBadCount)
    return {Action::FailWaiting,
            fmt::format("NPU Fatal error (error code: {}): NPU {} reported more commits than it "
                        "was given room for: the outputs waited for are lost",
                        error.code(), device_)};
  return {Action::DeviceLost, fmt::format("NPU Fatal error (error code: {})", error.code())};
}

}  // namespace oskavel_rt_core::npu
