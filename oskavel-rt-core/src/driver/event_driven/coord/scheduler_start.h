// How the coordinator starts an admitted session's scheduler: one function
// behind a process-wide setting (the real scheduler by default), so that
// coordinator tests can serve sessions with a small stand-in.
#pragma once

#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "npu-utils/src/setting.h"
#include "oskavel-rt-core/src/async_runtime/async_runtime.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/session_records.h"
#include "oskavel-rt-core/src/driver/event_driven/npu_thread.h"

namespace oskavel_rt_core::driver {

struct SchedulerStart {
  std::shared_ptr<const RuntimeConfig> config;
  std::deque<NpuThread> npu_threads;
  SessionId session_id;
  // For the Terminated event once the scheduler has drained.
  CoordinatorSender coordinator_tx;
  std::shared_ptr<const dag::ModelEntry> model;
  std::optional<BatchConfig> batch_config;
  channel::Receiver<InferenceRequest> request_rx;
  ShutdownReceiver shutdown_rx;
  // Where the scheduler task runs.
  async_runtime::AsyncRuntime* runtime = nullptr;
};

// Builds and spawns the scheduler; a failure to build it is answered to the
// registration.
using SchedulerStarter = std::function<std::expected<void, DeviceAccessError>(SchedulerStart)>;

npu_utils::Setting<SchedulerStarter>& scheduler_starter_setting();

}  // namespace oskavel_rt_core::driver
