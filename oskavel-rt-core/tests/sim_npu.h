// The simulated device's NPU, opened as the runtime opens it; a failure to
// open throws (the test fails) instead of handing out a missing device.
#pragma once

#include <memory>
#include <stdexcept>

#include "device-api/src/device_file.h"
#include "oskavel-rt-core/src/npu/raw/raw_npu.h"

namespace oskavel_rt_core::testing {

inline std::shared_ptr<npu::RawNpu> open_sim() {
  auto npu = npu::RawNpu::open(*device_api::DeviceFile::parse("/dev/npu0pe0-1"));
  if (!npu) throw std::runtime_error(npu.error().to_string());
  return *npu;
}

}  // namespace oskavel_rt_core::testing
