// Picking the NPU API build at run time: the session option
// `single_thread_npu_api` chooses the single-thread build, otherwise the
// threaded one. An installed profiler output profiles the device.
#pragma once

#include <memory>

#include "oskavel-rt-core/src/errors.h"
#include "oskavel-rt-core/src/npu/async_impl/threaded.h"
#include "oskavel-rt-core/src/npu/single_thread_impl.h"

namespace oskavel_rt_core::npu {

struct NpuApiOptions {
  bool single_thread = false;
  AsyncNpuApiImpl::Executors executors;  // the threaded build's
  // Device profiling when set; when unset, a profiler output being
  // installed (`profiler_enabled`) turns it on with the hint spans.
  std::shared_ptr<ProfileSink> profiling;
};

// Opens the device through the chosen build; an open failure is
// RuntimeError(DeviceOpenFailed(..)).
std::expected<std::shared_ptr<NpuApi>, RuntimeErrorKind> make_npu_api(
    std::shared_ptr<const RuntimeConfig> config, const device_api::DeviceFile& device,
    NpuApiOptions options);

}  // namespace oskavel_rt_core::npu
