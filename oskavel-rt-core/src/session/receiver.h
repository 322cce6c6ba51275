// QueueReceiver: the collecting half of a queue session. It reads the
// session's output queue, puts together the outputs of a request answered in
// several events, and hands the caller each request's context with its
// outputs (or its failure). Its close releases the output queue first, so
// runs blocked on a full queue cannot hold the session open, then asks the
// session to end and waits for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio/awaitable.hpp>

#include "oskavel-compiler/src/metadata/model_metadata.h"
#include "oskavel-rt-core/src/channel/channel.h"
#include "oskavel-rt-core/src/channel/semaphore.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/session_id.h"
#include "oskavel-rt-core/src/driver/event_driven/messages.h"
#include "oskavel-rt-core/src/errors.h"
#include "oskavel-rt-core/src/session/context.h"

namespace oskavel_rt_core::session {

// The outcome of one receive, with the context in the caller's type.
template <typename Context>
struct RecvOutcome {
  enum class Kind : std::uint8_t { Outputs, Ended, Failed, TimedOut };
  Kind kind = Kind::Ended;
  // Outputs; Failed when the failure names its request.
  std::optional<Context> context;
  std::vector<npu::HostBuffer> outputs;   // Outputs
  std::optional<RuntimeErrorKind> error;  // Failed
};

// The same with the context still in its bytes.
using RawRecvOutcome = RecvOutcome<npu::HostBuffer>;

class QueueReceiver {
 public:
  struct Parts {
    driver::SessionId session_id;
    driver::OutputReceiver output_rx;
    driver::ShutdownSender termination_tx;
    std::shared_ptr<channel::AsyncSemaphore> terminated;
    oskavel_compiler::ModelMetadata metadata;
  };

  explicit QueueReceiver(Parts parts);
  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&&) noexcept = default;

  // One request's outputs (or failure), waiting while the queue is empty;
  // Ended once the queue is closed and drained. One receive at a time.
  template <typename Context>
  asio::awaitable<RecvOutcome<Context>> recv() {
    return decoded<Context>(recv_raw(std::nullopt));
  }
  // As recv, giving up with TimedOut after `timeout`; what arrived stays
  // collected for the next receive. A result already queued is returned even
  // when the time is already over.
  template <typename Context>
  asio::awaitable<RecvOutcome<Context>> recv_for(std::chrono::nanoseconds timeout) {
    return decoded<Context>(recv_raw(timeout));
  }
  // For plain threads: waits (spinning briefly first), at most `timeout`.
  template <typename Context>
  RecvOutcome<Context> recv_blocking(std::optional<std::chrono::nanoseconds> timeout) {
    return decode<Context>(recv_raw_blocking(timeout));
  }

  // A request answered by now, or TimedOut: never waits.
  template <typename Context>
  RecvOutcome<Context> try_recv() {
    return decode<Context>(try_recv_raw());
  }

  asio::awaitable<RawRecvOutcome> recv_raw(std::optional<std::chrono::nanoseconds> timeout);
  RawRecvOutcome recv_raw_blocking(std::optional<std::chrono::nanoseconds> timeout);
  // A request answered by now, or TimedOut: never waits (parts that arrived
  // stay collected).
  RawRecvOutcome try_recv_raw() { return recv_raw_blocking(std::chrono::nanoseconds::zero()); }
  // Registers `waiter` to be woken once something is queued for the
  // receiver or its queue has ended, from the thread that queued it or ended
  // it, so that a caller can wait without a thread or a coroutine of its own;
  // false (nothing registered) when that is so already, or the receiver was
  // closed.
  bool watch(const std::shared_ptr<channel::detail::SelectWaiter>& waiter) const {
    return output_rx_ && output_rx_.watch_target()->watch(waiter);
  }

  // Consumes the receiver: releases the output queue and everything
  // collected, asks the session to end (`Graceful`, unless it already has)
  // and waits up to the close bound; true when it ended in time.
  static asio::awaitable<bool> close(QueueReceiver receiver);

  const oskavel_compiler::ModelMetadata& model_metadata() const { return metadata_; }
  const driver::SessionId& session_id() const { return session_id_; }
  std::size_t partial_count() const { return pending_.size(); }

  // One item of the queue: folded into `pending_` (more to come for its
  // request) or a finished outcome.
  std::optional<RawRecvOutcome> accept(driver::OutputItem item);

  // How many answers a blocking receive that finds the queue empty waits
  // for at once (1: one at a time), and for how long at most; see
  // recv_raw_blocking.
  std::size_t group_size() const;
  std::chrono::nanoseconds group_wait(std::size_t group) const;
  // A wait for answers that found `answers` queued after `waited` (also
  // told by a caller that waits for groups itself).
  void waited_for(std::chrono::nanoseconds waited, std::size_t answers);
  // The items queued for the receiver now.
  std::size_t queued() const { return output_rx_ ? output_rx_.len() : 0; }

 private:
  template <typename Context>
  static RecvOutcome<Context> decode(RawRecvOutcome raw) {
    RecvOutcome<Context> out;
    out.kind = static_cast<typename RecvOutcome<Context>::Kind>(raw.kind);
    out.outputs = std::move(raw.outputs);
    out.error = std::move(raw.error);
    if (raw.context) {
      out.context = ContextCodec<Context>::decode(raw.context->bytes());
      if (!out.context && raw.kind == RawRecvOutcome::Kind::Outputs)
        npu_utils::invariant_failed("a context too short for its type");
    }
    return out;
  }
  template <typename Context>
  static asio::awaitable<RecvOutcome<Context>> decoded(asio::awaitable<RawRecvOutcome> raw) {
    RawRecvOutcome r = co_await std::move(raw);
    co_return decode<Context>(std::move(r));
  }

  driver::SessionId session_id_;
  oskavel_compiler::ModelMetadata metadata_;
  driver::OutputReceiver output_rx_;
  driver::ShutdownSender termination_tx;
  std::shared_ptr<channel::AsyncSemaphore> terminated_;
  // Outputs so far of requests announced to have more, by context bytes.
  std::unordered_map<std::string, std::map<std::uint32_t, npu::HostBuffer>> pending_;
  // The output queue's senders that are no request's: every request in
  // flight holds one more until it is answered.
  std::size_t own_senders_ = 0;
  // The usual time between two answers while waiting for them; 0: none seen.
  std::int64_t answer_gap_ns_ = 0;
};

}  // namespace oskavel_rt_core::session
