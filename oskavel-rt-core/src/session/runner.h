// Runner: the request-and-wait face of a session. Each run gets a fresh tag,
// carried as the request's context; one routing task reads the session's
// output queue and hands every answer (outputs or error) to the request with
// that tag. When the session has ended, or the output queue has closed,
// the routing task fails whatever is still pending with SessionTerminated.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "oskavel-compiler/src/metadata/model_metadata.h"
#include "oskavel-rt-core/src/async_runtime/run_queue.h"
#include "oskavel-rt-core/src/channel/channel.h"
#include "oskavel-rt-core/src/channel/semaphore.h"
#include "oskavel-rt-core/src/dag/model_entry_fwd.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/session_id.h"
#include "oskavel-rt-core/src/driver/event_driven/messages.h"
#include "oskavel-rt-core/src/errors.h"
#include "oskavel-rt-core/src/runtime/registered_session.h"
#include "oskavel-rt-core/src/session/options.h"
#include "oskavel-rt-core/src/session/runner_requests.h"
#include "oskavel-rt-core/src/session/tensor_meta.h"
#include "oskavel-telemetry/src/span.h"

namespace oskavel_rt_core::session {

class Runner;

// A run whose request has been sent, waited for by a plain thread. Dropping
// it before its result is taken abandons the run: its late outputs are
// released by the routing task.
class PendingRun {
 public:
  PendingRun(PendingRun&& other) noexcept;
  PendingRun& operator=(PendingRun&&) = delete;
  ~PendingRun();

  // Blocks until the run is answered. A plain thread works the runtime's
  // queue meanwhile (the run's own steps then run here).
  RunResult wait();
  // Blocks at most `timeout`; nothing when the run is still unanswered.
  std::optional<RunResult> wait_for(std::chrono::nanoseconds timeout);
  std::uint64_t tag() const { return tag_; }

 private:
  friend class Runner;
  PendingRun(std::shared_ptr<Runner> runner, std::uint64_t tag,
             RunnerRequests::PendingRequestPtr slot)
      : runner_(std::move(runner)), tag_(tag), slot_(std::move(slot)) {}
  // True once answered; false when `deadline` passed first.
  bool await(std::optional<std::chrono::steady_clock::time_point> deadline);

  std::shared_ptr<Runner> runner_;
  std::uint64_t tag_ = 0;
  RunnerRequests::PendingRequestPtr slot_;
};

class Runner : public std::enable_shared_from_this<Runner> {
 public:
  // The session's channel ends and the served model's description, as
  // registration hands them over.
  struct Parts {
    driver::SessionId session_id;
    channel::Sender<driver::InferenceRequest> request_tx;
    driver::OutputSender output_tx;
    driver::OutputReceiver output_rx;
    driver::ShutdownSender termination_tx;
    std::shared_ptr<channel::AsyncSemaphore> terminated;
    std::shared_ptr<const dag::ModelEntry> model;
    oskavel_compiler::ModelMetadata metadata;
    std::optional<BatchConfig> batch_config;
  };

  // Builds the runner for model `model_index` of the session and spawns its
  // routing task on `executor`.
  static std::shared_ptr<Runner> create(Parts parts, std::uint64_t model_index,
                                        asio::any_io_executor executor);
  static std::shared_ptr<Runner> create(RegisteredSession session, std::uint64_t model_index,
                                        asio::any_io_executor executor);
  // The same on the asynchronous runtime of the calling thread (one must
  // be current).
  static std::shared_ptr<Runner> create(RegisteredSession session, std::uint64_t model_index);

  // One inference: the inputs in the model's input order, each exactly its
  // tensor's size. Waits for room in the request queue, then for the answer.
  asio::awaitable<RunResult> run(std::vector<npu::HostBuffer> inputs);
  // One inference with inputs given by name (any order, each once) that asks
  // only for the named outputs, in the order named.
  asio::awaitable<RunResult> run_with(std::vector<std::string> output_names,
                                      std::vector<std::pair<std::string, npu::HostBuffer>> inputs);

  // The same for plain threads (never from a thread of an asynchronous
  // runtime: the send blocks the thread while the request queue is full).
  RunResult run_blocking(std::vector<npu::HostBuffer> inputs);
  RunResult run_with_blocking(std::vector<std::string> output_names,
                              std::vector<std::pair<std::string, npu::HostBuffer>> inputs);
  // Sends the request and hands back the wait, for callers that check
  // something else (a signal) while they wait.
  std::expected<PendingRun, RuntimeErrorKind> start_blocking(std::vector<npu::HostBuffer> inputs);
  std::expected<PendingRun, RuntimeErrorKind> start_with_blocking(
      std::vector<std::string> output_names,
      std::vector<std::pair<std::string, npu::HostBuffer>> inputs);
  // The same, waiting up to `first_wait` for the answer before handing the
  // wait back (whose wait then finds it answered): a plain thread works the
  // runtime's queue from before the send, so the send wakes no worker.
  std::expected<PendingRun, RuntimeErrorKind> start_blocking(std::vector<npu::HostBuffer> inputs,
                                                             std::chrono::nanoseconds first_wait);
  std::expected<PendingRun, RuntimeErrorKind> start_with_blocking(
      std::vector<std::string> output_names,
      std::vector<std::pair<std::string, npu::HostBuffer>> inputs,
      std::chrono::nanoseconds first_wait);

  // Asks the session to end (`Graceful`) and waits up to the close bound for
  // it to end; true when it did.
  asio::awaitable<bool> close();
  // The shutdown sender and termination signal a close needs.
  std::pair<driver::ShutdownSender, std::shared_ptr<channel::AsyncSemaphore>> clone_handles() const;

  // A request's tag and its entry in the request table.
  struct Entered {
    std::uint64_t tag = 0;
    RunnerRequests::PendingRequestPtr slot;
  };
  // Takes the next tag and enters an empty pending request for it, with
  // room for `count_hint` outputs.
  std::expected<Entered, RuntimeErrorKind> new_request(std::size_t count_hint);
  void remove_request(std::uint64_t tag);
  std::size_t pending_count() const { return requests_->size(); }

  const oskavel_compiler::ModelMetadata& model_metadata() const { return metadata_; }
  const driver::SessionId& session_id() const { return session_id_; }
  const std::vector<TensorMeta>& tensor_metas() const { return tensor_metas_; }
  std::uint64_t model_index() const { return model_index_; }

  // A request ready to send, with its table entry.
  struct Prepared {
    std::uint64_t tag = 0;
    RunnerRequests::PendingRequestPtr slot;
    driver::InferenceRequest request;
  };
  // Checks the inputs and enters the request (nothing sent yet).
  std::expected<Prepared, RuntimeErrorKind> prepare(std::vector<npu::HostBuffer> inputs);
  std::expected<Prepared, RuntimeErrorKind> prepare_with(
      std::vector<std::string> output_names,
      std::vector<std::pair<std::string, npu::HostBuffer>> inputs);
  // `run` of a request prepared already (a send that found the queue full
  // hands it back), inside the run's span its caller opened: one span a run.
  asio::awaitable<RunResult> run_prepared(Prepared prepared, oskavel_telemetry::Span span);

  const std::shared_ptr<RunnerRequests>& requests() const { return requests_; }
  const channel::Sender<driver::InferenceRequest>& request_tx() const { return request_tx_; }
  // The way in to the queue of the runtime the runner was made on, for
  // blocking waits; null on another kind of executor.
  const std::shared_ptr<async_runtime::RunQueue::Door>& door() const { return door_; }

  Runner(Parts parts, std::uint64_t model_index);  // use create()

 private:
  std::expected<Prepared, RuntimeErrorKind> enter(
      std::vector<std::pair<std::uint32_t, npu::HostBuffer>> inputs,
      std::optional<std::vector<std::uint32_t>> output_selection);
  // How long a send waits for the answer before it hands the wait back:
  // not at all, until a time, or until answered.
  struct FirstWait {
    bool waits = false;
    std::optional<std::chrono::steady_clock::time_point> until;
    static FirstWait of(std::chrono::nanoseconds wait);
  };
  std::expected<PendingRun, RuntimeErrorKind> send_blocking(Prepared prepared, FirstWait first);

  driver::SessionId session_id_;
  oskavel_compiler::ModelMetadata metadata_;
  std::atomic<std::uint64_t> next_tag{0};
  std::uint64_t model_index_ = 0;
  channel::Sender<driver::InferenceRequest> request_tx_;
  driver::OutputSender output_tx_;
  std::vector<TensorMeta> tensor_metas_;
  std::shared_ptr<RunnerRequests> requests_;
  driver::ShutdownSender termination_tx;
  std::shared_ptr<channel::AsyncSemaphore> terminated_;
  std::shared_ptr<async_runtime::RunQueue::Door> door_;
};

}  // namespace oskavel_rt_core::session
