// The commit wait's failure handling.
#include "oskavel-rt-core/src/npu/commit_faults.h"

#include <fmt/format.h>

#include "oskavel-rt-core/src/npu/raw/raw_npu.h"

namespace oskavel_rt_core::npu {

CommitFaults::Decision CommitFaults::on_failure(const HalError& error, Clock::time_point now) {
  if (error.kind() == HalError::Kind::FailedToLoadLibrary)
    return {Action::DeviceLost, fmt::format("NPU Fatal error ({})", error)};
  if (error.code() == kBadCount)
    return {Action::FailWaiting,
            fmt::format("NPU Fatal error (error code: {}): NPU {} reported more commits than it "
                        "was given room for: the outputs waited for are lost",
                        error.code(), device_)};
  if (!failing_since_) failing_since_ = now;
  if (now - *failing_since_ < lost_after_) return {Action::Retry, {}};
  return {Action::DeviceLost,
          fmt::format("NPU Fatal error (error code: {}): NPU {} is lost: its commit waits "
                      "failed for {} ms",
                      error.code(), device_,
                      std::chrono::duration_cast<std::chrono::milliseconds>(lost_after_).count())};
}

}  // namespace oskavel_rt_core::npu
