// The log target of the session runner's files.
#pragma once

#include <string_view>

namespace oskavel_rt_core::session {

inline constexpr std::string_view kRunnerLogTarget = "oskavel_rt_core::session::runner";

}  // namespace oskavel_rt_core::session
