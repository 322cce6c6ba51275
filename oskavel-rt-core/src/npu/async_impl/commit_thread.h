// The commit thread of a device: while waits are open, waits for the
// device's commits in bounded slices (so a stop is seen even when no commit
// time-out is configured) and reports them to the commit desk, where runs
// register their waits directly; with none open it parks, looking at the
// device now and then for its health.
// A failed wait is tried again (commit_faults.h); a device that stays lost
// fails: waiting and later requests are answered with the failure, the
// device is released (`on_lost`, then its handle closed) and the thread ends.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "oskavel-rt-core/src/npu/async_impl/commit_desk.h"
#include "oskavel-rt-core/src/npu/async_impl/device_health.h"
#include "oskavel-rt-core/src/npu/async_impl/io_threads.h"
#include "oskavel-rt-core/src/npu/async_impl/threaded.h"

namespace oskavel_rt_core::npu {

// The longest single wait on the device, whatever the configured time-out.
inline constexpr std::uint64_t kCommitWaitSliceMs = 100;
// How often a commit thread with no wait open looks at its device.
inline constexpr std::chrono::milliseconds kCommitIdleCheck{10};

std::thread spawn_commit_thread(std::shared_ptr<const RuntimeConfig> config,
                                std::shared_ptr<const RawNpu> npu,
                                channel::Receiver<CommitRequest> requests,
                                std::shared_ptr<CommitDesk> desk,
                                std::shared_ptr<DeviceHealth> health,
                                std::function<void()> on_lost);

}  // namespace oskavel_rt_core::npu
