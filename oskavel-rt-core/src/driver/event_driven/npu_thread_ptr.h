// `NpuThread` as the messages between a scheduler and its runs hold it: by
// `std::unique_ptr`, with the thread's record (and the task graph, IR and
// device headers it needs) left out of the many files that pass messages
// along. Its deleter is compiled once, in npu_thread.cpp; a thread is only
// deleted when its scheduler or run ends, never per request.
#pragma once

#include <memory>

namespace oskavel_rt_core::driver {
struct NpuThread;
}  // namespace oskavel_rt_core::driver

template <>
struct std::default_delete<oskavel_rt_core::driver::NpuThread> {
  constexpr default_delete() noexcept = default;
  void operator()(oskavel_rt_core::driver::NpuThread* thread) const noexcept;
};
