// What a failed wait for a device's commits means, shared by both NPU API
// builds: a wait that failed reported nothing and is tried again, unless the
// device keeps failing for `kDeviceLostAfter` (then it is lost for good); a
// count that cannot be trusted lost the commits it reported, so the runs
// waiting fail while the device serves on.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "oskavel-rt-core/src/npu/device_id.h"
#include "oskavel-rt-core/src/npu/raw/hal.h"

namespace oskavel_rt_core::npu {

// How long commit waits may fail in a row before the device counts as lost.
inline constexpr std::chrono::milliseconds kDeviceLostAfter{1000};
// The pause after a failed wait, before the next one.
inline constexpr std::chrono::milliseconds kCommitRetryPause{10};

class CommitFaults {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Action : std::uint8_t {
    Retry,        // nothing was reported: wait again after kCommitRetryPause
    FailWaiting,  // the reported commits are lost: fail the waiting runs, serve on
    DeviceLost,   // fail every waiting and later request with `text`
  };
  struct Decision {
    Action action;
    std::string text;
  };

  explicit CommitFaults(DeviceId device, std::chrono::nanoseconds lost_after = kDeviceLostAfter)
      : device_(std::move(device)), lost_after_(lost_after) {}

  // A wait answered (with commits or at its time-out): the device is there.
  void on_answer() { failing_since_.reset(); }
  Decision on_failure(const HalError& error, Clock::time_point now = Clock::now());

 private:
  DeviceId device_;
  std::chrono::nanoseconds lost_after_;
  std::optional<Clock::time_point> failing_since_;
};

}  // namespace oskavel_rt_core::npu
