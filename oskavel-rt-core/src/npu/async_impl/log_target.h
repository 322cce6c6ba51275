// The log target of the threaded NPU API's files.
#pragma once

#include <string_view>

namespace oskavel_rt_core::npu {

inline constexpr std::string_view kThreadedLogTarget = "oskavel_rt_core::npu::async_impl::threaded";

}  // namespace oskavel_rt_core::npu
