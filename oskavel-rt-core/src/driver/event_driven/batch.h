// A run's batch: the requests one inference run answers (one, or several
// batched), and the answers that leave through their reply channels.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "oskavel-rt-core/src/async_runtime/spin.h"
#include "oskavel-rt-core/src/channel/channel.h"
#include "oskavel-rt-core/src/errors.h"
#include "oskavel-rt-core/src/npu/host_buffer.h"

namespace oskavel_rt_core::driver {

// One tensor travelling with a request or an answer.
using IndexedBuffer = std::pair<std::uint32_t, npu::HostBuffer>;

// One request's share of a run's outputs.
struct OutputEvent {
  npu::HostBuffer context;
  std::vector<IndexedBuffer> outputs;
  bool more = false;  // further events for the same request follow
};

// A request that failed; it carries the request's context so that a queue
// receiver can report whose request it was.
struct OutputFailure {
  npu::HostBuffer context;
  RuntimeErrorKind error;
};

// What a session's output channel carries.
using OutputItem = std::expected<OutputEvent, OutputFailure>;
using OutputSender = channel::Sender<OutputItem>;
using OutputReceiver = channel::Receiver<OutputItem>;

// What an inference run is started with: one request, or several batched.
struct InferenceBatch {
  std::uint64_t model_index = 0;
  std::vector<npu::HostBuffer> contexts;
  std::vector<IndexedBuffer> inputs;
  std::vector<OutputSender> reply_txs;
  std::vector<std::optional<std::vector<std::uint32_t>>> output_selections;
  // Room for the run's answers: empty, kept from an earlier run's batch.
  std::vector<OutputItem> answers;
  // The requests' share of the spinners' places, held until the run ends
  // (one for a batch of several: their waits end together).
  async_runtime::InFlight in_flight;
};

}  // namespace oskavel_rt_core::driver

// The answers' channel code is compiled once, in messages.cpp.
extern template class oskavel_rt_core::channel::detail::State<oskavel_rt_core::driver::OutputItem>;
