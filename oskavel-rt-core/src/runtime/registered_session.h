// `RegisteredSession`: what a successful registration hands to the runner
// or queue built on it — the session's identity and channel ends, its
// shutdown sender and termination signal, the admitted model with the
// input and output descriptions of each of its models, and the options.
#pragma once

#include <memory>
#include <vector>

#include "oskavel-compiler/src/metadata/model_metadata.h"
#include "oskavel-rt-core/src/channel/semaphore.h"
#include "oskavel-rt-core/src/dag/model_entry_fwd.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/session_id.h"
#include "oskavel-rt-core/src/driver/event_driven/messages.h"
#include "oskavel-rt-core/src/runtime/runtime.h"
#include "oskavel-rt-core/src/session/options.h"

namespace oskavel_rt_core {

using RequestSender = channel::Sender<driver::InferenceRequest>;
using RequestReceiver = channel::Receiver<driver::InferenceRequest>;

struct RegisteredSession {
  Runtime runtime;
  driver::SessionId session_id;
  // Bounded by `options.input_queue_size`; closed for good once the
  // session's scheduler has stopped.
  RequestSender request_tx;
  // Bounded by `options.output_queue_size`: copied into each request as its
  // `reply_tx`, read by the runner's routing task or the queue receiver.
  driver::OutputSender output_tx;
  driver::OutputReceiver output_rx;
  // Capacity 1; `Graceful` from a close, `Immediate` from the coordinator.
  driver::ShutdownSender shutdown_tx;
  // Opened for good (kMaxPermits) when the session has ended.
  std::shared_ptr<channel::AsyncSemaphore> termination;
  std::shared_ptr<const dag::ModelEntry> model;
  // One per model of the program: inputs and outputs in order, their
  // descriptions (`TensorDesc`: name, shape, type, byte size) and names.
  std::shared_ptr<const std::vector<oskavel_compiler::ModelMetadata>> models;
  // With `runtime` holding the handle used.
  SessionOptions options;
};

}  // namespace oskavel_rt_core
