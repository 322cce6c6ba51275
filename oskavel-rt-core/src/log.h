// The runtime core's logging function, for messages whose target is passed
// along: it emits an event through the tracing core. Code with a fixed target
// can use the tracing macros directly.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "oskavel-telemetry/src/dynamic_callsite.h"

namespace oskavel_rt_core {

using LogLevel = oskavel_telemetry::Level;

void rt_log(LogLevel level, std::string_view target, std::string message);

// Formats only when an event at this level and target would be kept.
// Inline: most checks end at the process-wide level bound, with no call.
inline bool rt_log_enabled(LogLevel level, std::string_view target) {
  return oskavel_telemetry::log_enabled(level, target);
}
template <typename... Args>
void rt_logf(LogLevel level, std::string_view target, fmt::format_string<Args...> text,
             Args&&... args) {
  if (rt_log_enabled(level, target))
    rt_log(level, target, fmt::format(text, std::forward<Args>(args)...));
}

}  // namespace oskavel_rt_core
