// Events whose target is known only at run time (a logging function that
// takes its target as an argument). Each (level, target) pair gets one
// callsite, kept for the life of the process, so layers and filters see it
// like any other.
#pragma once

#include <string>
#include <string_view>

#include "oskavel-telemetry/src/level.h"

namespace oskavel_telemetry {

// Emits an event with `message` at `level` and `target`; builds nothing when
// the level is off everywhere.
void log_event(Level level, std::string_view target, std::string_view message);

// Whether an event at `level` and `target` would reach any layer.
bool log_enabled(Level level, std::string_view target);

}  // namespace oskavel_telemetry
