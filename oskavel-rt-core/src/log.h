// The runtime core's logging function, for messages whose target is passed
// along: it emits an event through the tracing core. Code with a fixed target
// can use the tracing macros directly.
#pragma once

#include <string>
#include <string_view>

#include "oskavel-telemetry/src/dynamic_callsite.h"

namespace oskavel_rt_core {

using LogLevel = oskavel_telemetry::Level;

void rt_log(LogLevel level, std::string_view target, std::string message);

}  // namespace oskavel_rt_core
