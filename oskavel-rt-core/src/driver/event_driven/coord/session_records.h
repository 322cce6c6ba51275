// The records a registration travels in: the request the runtime sends
// (`RegisterRequest`), the channel ends carried through admission
// (`SessionChannels`), admission's result (`AdmittedModel`, `AdmittedEvent`)
// and the coordinator's reply (`SessionHandle`).
#pragma once

#include <expected>
#include <memory>
#include <stop_token>
#include <vector>

#include "oskavel-compiler/src/metadata/model_metadata.h"
#include "oskavel-compiler/src/model/model_source.h"
#include "oskavel-rt-core/src/channel/oneshot.h"
#include "oskavel-rt-core/src/channel/semaphore.h"
#include "oskavel-rt-core/src/dag/model_entry.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/events.h"
#include "oskavel-rt-core/src/driver/event_driven/messages.h"
#include "oskavel-rt-core/src/errors.h"
#include "oskavel-rt-core/src/npu/device_id.h"
#include "oskavel-rt-core/src/session/options.h"

namespace oskavel_rt_core::driver {

using ModelMetadataList = std::vector<oskavel_compiler::ModelMetadata>;

// The coordinator's answer to an admitted registration.
struct SessionHandle {
  SessionId session_id;
  std::shared_ptr<const dag::ModelEntry> model;
  std::shared_ptr<const ModelMetadataList> models;
  ShutdownSender shutdown_tx;
  std::shared_ptr<channel::AsyncSemaphore> termination;
};
using RegisterReply = std::expected<SessionHandle, RuntimeErrorKind>;

// Made by the registering side; the request receiver goes to the
// scheduler, the output sender stays with the session's table entry.
struct SessionChannels {
  channel::OneshotSender<RegisterReply> reply_tx;
  CoordinatorSender event_tx;
  channel::Receiver<InferenceRequest> request_rx;
  OutputSender output_tx;
};

struct RegisterRequest {
  SessionChannels channels;
  SessionId session_id;
  std::vector<oskavel_compiler::LoadedModel> models;
  // Without the runtime field.
  SessionOptions options;
  // Requested once the registering call is cancelled or gone before its
  // answer: admission then stops compiling, as nobody would take the
  // session. (The reply channel tells its sender nothing of a caller that
  // stopped waiting; this token does, at once.)
  std::stop_token caller_gone;
};

struct AdmittedModel {
  SessionId session_id;
  std::vector<npu::DeviceId> devices;
  std::shared_ptr<const dag::ModelEntry> model;
  std::shared_ptr<const ModelMetadataList> models;
};

// What an admission gives back: the admitted model, or why it failed.
using AdmissionOutcome = std::expected<AdmittedModel, DeviceAccessError>;

struct AdmittedEvent {
  SessionChannels channels;
  AdmissionOutcome outcome;
  // The devices acquired at registration (released when admission failed).
  std::vector<npu::DeviceId> devices;
  SessionOptions options;
};

}  // namespace oskavel_rt_core::driver

// The registration's answer channel is compiled once, in events.cpp.
extern template class oskavel_rt_core::channel::detail::State<
    oskavel_rt_core::driver::RegisterReply>;
