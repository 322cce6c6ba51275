// The runtime core's one logging function. It forwards to the device layer's
// logger until the tracing core lands; switching is a change in log.cpp only.
#pragma once

#include <string>
#include <string_view>

#include "device-api/src/log.h"

namespace oskavel_rt_core {

using LogLevel = device_api::LogLevel;

void rt_log(LogLevel level, std::string_view target, std::string message);

}  // namespace oskavel_rt_core
