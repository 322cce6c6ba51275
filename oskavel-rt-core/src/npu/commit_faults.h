// What a failed wait for a device's commits means, shared by both NPU API
// builds: nothing is retried. A count that cannot be trusted lost the
// commits it reported, so the runs waiting fail while the device serves on;
// any other failure is fatal for the device.
#pragma once

#include <string>

#include "oskavel-rt-core/src/npu/device_id.h"
#include "oskavel-rt-core/src/npu/raw/hal.h"

namespace oskavel_rt_core::npu {

class CommitFaults {
 public:
  enum class Action : std::uint8_t {
    FailWaiting,  // the reported commits are lost: fail the waiting runs, serve on
    DeviceLost,   // fail every waiting and later request with `text`
  };
  struct Decision {
    Action action;
    std::string text;
  };

  explicit CommitFaults(DeviceId device) : device_(std::move(device)) {}

  // A failed wait other than a time-out.
  [[nodiscard]] Decision on_failure(const HalError& error) const;

 private:
  DeviceId device_;
};

}  // namespace oskavel_rt_core::npu
