// The log target of the profiler's files.
#pragma once

#include <string_view>

namespace oskavel_rt_core::npu {

inline constexpr std::string_view kProfilerLogTarget = "oskavel_rt_core::npu::profiler";

}  // namespace oskavel_rt_core::npu
