// Events whose target is known only at run time (a logging function that
// takes its target as an argument). Each (level, target) pair gets one
// callsite, kept for the life of the process, so layers and filters see it
// like any other.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "oskavel-telemetry/src/level.h"

namespace oskavel_telemetry {

namespace detail {
// The most verbose event level any subscriber may want (dispatch.h's, named
// here too: the check below stays in its caller without that header).
extern std::atomic<std::uint8_t> max_event_level;
// `log_enabled` past the process-wide bound: the target's callsite decides.
bool target_enabled(Level level, std::string_view target);
}  // namespace detail

// Emits an event with `message` at `level` and `target`; builds nothing when
// the level is off everywhere.
void log_event(Level level, std::string_view target, std::string_view message);

// Whether an event at `level` and `target` would reach any layer. The bound
// every check of a level nobody wants ends at (most of a request's trace
// checks) is looked at inline, without a call or the target's lookup.
inline bool log_enabled(Level level, std::string_view target) {
  if (static_cast<std::uint8_t>(level) > detail::max_event_level.load(std::memory_order_relaxed))
    return false;
  return detail::target_enabled(level, target);
}

}  // namespace oskavel_telemetry
