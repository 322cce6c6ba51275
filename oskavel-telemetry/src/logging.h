// The process's logging set-up: the level from OSKAVEL_LOG_LEVEL, and the
// subscriber that prints events at that level on standard output. Events and
// spans of target "telemetry" are never printed and never cut by the level:
// they go to the profiling layers only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "npu-utils/src/error.h"
#include "oskavel-telemetry/src/collector.h"
#include "oskavel-telemetry/src/log_layer.h"

namespace oskavel_telemetry {

inline constexpr std::string_view kTelemetryTarget = "telemetry";

// The level named by the variable's value (ASCII letters in any case): unset
// or not valid UTF-8 is INFO; "INFO", "WARN", "ERROR", "OFF"; anything else is
// the error "invalid log level {VALUE} in the environment variable
// `OSKAVEL_LOG_LEVEL`" with the value in upper case.
npu_utils::Result<LevelFilter> log_level_from(const std::optional<std::string>& value);

// The logging subscriber: the dynamic layer registry, the log output (every
// target but "telemetry") and the level, which "telemetry" passes whatever it is.
std::shared_ptr<Collector> make_log_subscriber(LevelFilter level,
                                               std::shared_ptr<LogLayer> output = nullptr);

// Installs the logging subscriber as the process-wide default. When one is
// installed already, logs the warning "do not set up logging" through it and
// returns false.
bool install_logging(LevelFilter level);

// Reads OSKAVEL_LOG_LEVEL and installs the logging subscriber; returns
// whether it installed, or the level error (then nothing is installed).
npu_utils::Result<bool> setup_logging();

}  // namespace oskavel_telemetry
