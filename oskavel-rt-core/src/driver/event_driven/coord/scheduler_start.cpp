// The default scheduler start.
#include "oskavel-rt-core/src/driver/event_driven/coord/scheduler_start.h"

namespace oskavel_rt_core::driver {

npu_utils::Setting<SchedulerStarter>& scheduler_starter_setting() {
  static npu_utils::Setting<SchedulerStarter> setting([] {
    return SchedulerStarter([](SchedulerStart) -> std::expected<void, DeviceAccessError> {
      // TODO(coord): the session scheduler is wired in when it lands.
      return std::unexpected(DeviceAccessError::text(DeviceAccessError::Kind::FatalError,
                                                     "no session scheduler in this build"));
    });
  });
  return setting;
}

}  // namespace oskavel_rt_core::driver
