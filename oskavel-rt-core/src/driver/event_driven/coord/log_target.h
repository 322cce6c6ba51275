// The log target of the coordinator's files.
#pragma once

#include <string_view>

namespace oskavel_rt_core::driver {

inline constexpr std::string_view kCoordLogTarget = "oskavel_rt_core::driver::event_driven::coord";

}  // namespace oskavel_rt_core::driver
