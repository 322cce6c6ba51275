// Log records of the runtime core (see log.h).
#include "oskavel-rt-core/src/log.h"

namespace oskavel_rt_core {

void rt_log(LogLevel level, std::string_view target, std::string message) {
  oskavel_telemetry::log_event(level, target, message);
}

}  // namespace oskavel_rt_core
