// The default scheduler start: the session's scheduler, with dynamic
// batching when the session asks for it, spawned on the coordinator's
// runtime.
#include "oskavel-rt-core/src/driver/event_driven/coord/scheduler_start.h"

#include "npu-utils/src/never_destroyed.h"
#include "oskavel-rt-core/src/driver/event_driven/sched.h"
#include "oskavel-rt-core/src/dynamic_batching/dynamic_batch_config.h"

namespace oskavel_rt_core::driver {

namespace {

std::expected<void, DeviceAccessError> start_scheduler(SchedulerStart start) {
  std::optional<dynamic_batching::DynamicBatchConfig> batching;
  if (start.batch_config)
    batching =
        dynamic_batching::DynamicBatchConfig::from_session(*start.batch_config, *start.model);
  Scheduler scheduler = Scheduler::create(std::move(start.npu_threads), start.session_id,
                                          std::move(start.coordinator_tx), start.model->model_count,
                                          std::move(batching));
  start.runtime->spawn(
      Scheduler::run(std::move(scheduler), std::move(start.request_rx),
                     start.config->scheduler_channel_capacity, std::move(start.shutdown_rx)),
      "scheduler");
  return {};
}

}  // namespace

npu_utils::Setting<SchedulerStarter>& scheduler_starter_setting() {
  // Never destroyed: threads may still read it while the process exits.
  static npu_utils::NeverDestroyed<npu_utils::Setting<SchedulerStarter>> setting(
      [] { return SchedulerStarter(start_scheduler); });
  return setting.get();
}

}  // namespace oskavel_rt_core::driver
