// The profile-queue poller of one processing element: allocates the
// hardware profile queue, pops it every poll interval into batches for the
// processor, and releases it when told to stop (or when the stop channel
// closes). The stream ends with an empty batch.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "oskavel-rt-core/src/channel/channel.h"
#include "oskavel-rt-core/src/channel/oneshot.h"
#include "oskavel-rt-core/src/npu/npu_api.h"
#include "oskavel-rt-core/src/npu/raw/raw_npu.h"

namespace oskavel_rt_core::npu {

struct PollerMessage {
  enum class Kind : std::uint8_t { Batch, HardwareError, Stopped };
  Kind kind = Kind::Batch;
  std::vector<std::uint64_t> records;  // Batch; empty once, as the last message
  HalError error = HalError::hal(0);   // HardwareError
};

inline constexpr std::uint64_t kMaxProfileQueueSize = 4294967295ull;

// The poller's body: runs until stopped. `allocated` (when given) hears
// whether the queue could be set up, so the starter can report it. `queue_size` entries are popped
// at most per call. Sends must succeed: a vanished processor ends the poller (after releasing the
// queue) instead of stopping the process. A request on `pops` (when given) ends the wait between
// two pops; its sender is answered once the next pop's batch is sent.
void profiler_thread(std::shared_ptr<const RawNpu> npu, std::uint8_t core, std::uint64_t queue_size,
                     channel::Receiver<Unit> stop, channel::Sender<PollerMessage> results,
                     std::chrono::nanoseconds interval,
                     channel::OneshotSender<HalResult<void>> allocated = {},
                     channel::Receiver<channel::OneshotSender<Unit>> pops = {});

}  // namespace oskavel_rt_core::npu
