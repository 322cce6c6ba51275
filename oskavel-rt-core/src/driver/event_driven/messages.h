// The messages between a session's senders, its scheduler and its inference
// runs: requests in, batches to runs, answers out, and the scheduler's own
// events and shutdown signals.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "oskavel-rt-core/src/async_runtime/spin.h"
#include "oskavel-rt-core/src/channel/channel.h"
#include "oskavel-rt-core/src/driver/event_driven/batch.h"
#include "oskavel-rt-core/src/driver/event_driven/npu_thread_ptr.h"
#include "oskavel-rt-core/src/errors.h"
#include "oskavel-rt-core/src/npu/host_buffer.h"

namespace oskavel_rt_core::driver {

struct InferenceRequest {
  std::optional<std::vector<std::uint32_t>> output_selection;  // absent: every output
  std::uint64_t model_index = 0;
  npu::HostBuffer context;            // opaque bytes, returned with the answer
  std::vector<IndexedBuffer> inputs;  // in the model's input order
  OutputSender reply_tx;
  async_runtime::InFlight in_flight;  // until its batch's run has ended
};

struct InferenceCompleted {
  // The thread comes back with its batch's lists emptied, for the scheduler
  // to build the next batch in (a request then costs no list allocations).
  std::unique_ptr<NpuThread> npu_thread;
};
struct BatchTimeout {
  std::uint64_t model_index = 0;
  std::uint64_t generation = 0;
};
struct SchedulerEvent {
  std::variant<InferenceCompleted, BatchTimeout> event;
};
using SchedulerSender = channel::Sender<SchedulerEvent>;

enum class ShutdownSignal : std::uint8_t { Graceful = 0, Immediate = 1 };
using ShutdownSender = channel::Sender<ShutdownSignal>;
using ShutdownReceiver = channel::Receiver<ShutdownSignal>;

}  // namespace oskavel_rt_core::driver

// The channel code of these messages is compiled once, in messages.cpp
// (requests, answers) and sched_messages.cpp (scheduler events, shutdown).
extern template class oskavel_rt_core::channel::detail::State<
    oskavel_rt_core::driver::InferenceRequest>;
extern template class oskavel_rt_core::channel::detail::State<
    oskavel_rt_core::driver::SchedulerEvent>;
extern template class oskavel_rt_core::channel::detail::State<
    oskavel_rt_core::driver::ShutdownSignal>;
