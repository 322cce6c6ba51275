// BasicSubmitter: the sending half of a queue session. It checks the caller's
// inputs against the model's input sizes, attaches the caller's context and
// puts the request into the session's bounded request queue (waiting for
// room). Its close lets everything already queued run and be answered.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "oskavel-compiler/src/metadata/model_metadata.h"
#include "oskavel-rt-core/src/channel/channel.h"
#include "oskavel-rt-core/src/channel/semaphore.h"
#include "oskavel-rt-core/src/dag/model_entry_fwd.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/session_id.h"
#include "oskavel-rt-core/src/driver/event_driven/messages.h"
#include "oskavel-rt-core/src/errors.h"
#include "oskavel-rt-core/src/session/context.h"
#include "oskavel-rt-core/src/session/options.h"
#include "oskavel-rt-core/src/session/tensor_meta.h"
#include "oskavel-telemetry/src/span.h"

namespace oskavel_rt_core::session {

using SubmitResult = std::expected<void, RuntimeErrorKind>;

class BasicSubmitter {
 public:
  struct Parts {
    driver::SessionId session_id;
    channel::Sender<driver::InferenceRequest> request_tx;
    driver::OutputSender output_tx;
    std::shared_ptr<channel::AsyncSemaphore> terminated;
    std::shared_ptr<const dag::ModelEntry> model;
    oskavel_compiler::ModelMetadata metadata;
    std::optional<BatchConfig> batch_config;
  };

  BasicSubmitter(Parts parts, std::uint64_t model_index);
  BasicSubmitter(BasicSubmitter&&) noexcept = default;
  BasicSubmitter& operator=(BasicSubmitter&&) noexcept = default;

  // Places one request in the session's request queue (waiting for room);
  // completes when it is queued, not when it is answered. Any number may run
  // at once. The inputs are in the model's input order, each exactly its
  // tensor's size; a failed submit sends nothing. Cancelling the awaiting
  // coroutine while it waits for room withdraws the request: nothing is
  // sent, and the co_await ends with operation_aborted.
  template <typename Context>
  asio::awaitable<SubmitResult> submit(std::vector<npu::HostBuffer> inputs,
                                       const Context& context) const {
    return submit_encoded(std::move(inputs), ContextCodec<Context>::encode(context));
  }
  // The same for plain threads (blocks while the queue is full).
  template <typename Context>
  SubmitResult submit_blocking(std::vector<npu::HostBuffer> inputs, const Context& context) const {
    return submit_encoded_blocking(std::move(inputs), ContextCodec<Context>::encode(context));
  }
  asio::awaitable<SubmitResult> submit_encoded(std::vector<npu::HostBuffer> inputs,
                                               npu::HostBuffer context) const;
  SubmitResult submit_encoded_blocking(std::vector<npu::HostBuffer> inputs,
                                       npu::HostBuffer context) const;

  // A request that found the queue full: nothing was sent yet.
  struct Waiting {
    driver::InferenceRequest request;
    oskavel_telemetry::Span span;
  };
  // As submit_encoded when the queue has room now, on the calling thread
  // and without waiting (no hand-off to the runtime's threads); a full queue
  // gives the request back, for `send_when_room`.
  std::expected<SubmitResult, Waiting> try_submit_encoded(std::vector<npu::HostBuffer> inputs,
                                                          npu::HostBuffer context) const;
  // The same, moving the inputs out of the caller's list, which keeps its
  // room for the next request (the buffers left are empty).
  std::expected<SubmitResult, Waiting> try_submit_from(std::span<npu::HostBuffer> inputs,
                                                       npu::HostBuffer context) const;
  // Sends a request that found the queue full, waiting for room as
  // submit_encoded does (and withdrawn as it is when cancelled).
  asio::awaitable<SubmitResult> send_when_room(Waiting waiting) const;
  // A request made as try_submit_encoded makes it, to wait behind others
  // (nothing is sent); a failed check gives the error.
  std::expected<Waiting, RuntimeErrorKind> waiting_request(std::vector<npu::HostBuffer> inputs,
                                                           npu::HostBuffer context) const;
  // Sends a request that found the queue full if it has room now, on the
  // calling thread; a full queue gives it back again.
  std::expected<SubmitResult, Waiting> try_send_waiting(Waiting waiting) const;
  // Has `waiter` woken once `room` more requests fit in the queue (at most
  // its size) or it takes no more; false when that is so now. A caller that
  // waits for room this way is woken once for a group of requests.
  bool watch_room(const std::shared_ptr<channel::detail::SelectWaiter>& waiter,
                  std::size_t room) const {
    return request_tx_.watch_room(waiter, room);
  }
  // The most requests the queue holds.
  std::optional<std::size_t> queue_capacity() const { return request_tx_.capacity(); }

  // Consumes the submitter: its request sender goes (requests already queued
  // still run and are answered), then waits up to the close bound for the
  // session to end; true when it did.
  static asio::awaitable<bool> close(BasicSubmitter submitter);

  const oskavel_compiler::ModelMetadata& model_metadata() const { return metadata_; }
  const driver::SessionId& session_id() const { return session_id_; }
  const std::vector<TensorMeta>& tensor_metas() const { return tensor_metas_; }
  // "BasicSubmitter { sess_id: Sess-1a2b3c4d }"
  std::string debug_string() const;

 private:
  std::expected<driver::InferenceRequest, RuntimeErrorKind> build_request(
      std::span<npu::HostBuffer> inputs, npu::HostBuffer context) const;

  driver::SessionId session_id_;
  oskavel_compiler::ModelMetadata metadata_;
  std::uint64_t model_index_ = 0;
  channel::Sender<driver::InferenceRequest> request_tx_;
  // Each request gets a sender of the output queue; this half holds none, so
  // the queue ends for the receiver once the session has ended and the
  // requests still out are answered, while the submitter lives on.
  channel::WeakSender<driver::OutputItem> output_tx_;
  std::shared_ptr<channel::AsyncSemaphore> terminated_;
  std::vector<TensorMeta> tensor_metas_;
};

}  // namespace oskavel_rt_core::session
