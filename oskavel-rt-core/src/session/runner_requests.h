// The runner's table of pending requests, keyed by tag and shared between the
// callers that wait and the routing task that delivers: outputs arrive under
// the table's lock, completion is published through a per-request state that
// a waiting thread spins on before it parks, or that resumes a waiting
// coroutine on its own executor.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/defer.hpp>
#include <asio/error.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>

#include "npu-utils/src/mutex.h"
#include "oskavel-rt-core/src/errors.h"
#include "oskavel-rt-core/src/npu/host_buffer.h"

namespace oskavel_rt_core::session {

using TensorOutputs = std::vector<std::pair<std::uint32_t, npu::HostBuffer>>;
using RunResult = std::expected<std::vector<npu::HostBuffer>, RuntimeErrorKind>;

namespace detail {

// A parked coroutine's completion; fires once, from whichever side comes first.
class AsyncWaiter {
 public:
  virtual ~AsyncWaiter() = default;
  virtual void complete(std::error_code ec) = 0;
};

}  // namespace detail

class RunnerRequests {
 public:
  // One pending request. The owner (the waiting caller) holds it by pointer;
  // the table holds it under its tag until the caller takes the result.
  struct PendingRequest {
    enum State : std::uint32_t { Pending = 0, Parked = 1, Done = 2 };
    std::atomic<std::uint32_t> state{Pending};
    // Guarded by the table's mutex.
    TensorOutputs outputs;
    std::optional<RuntimeErrorKind> error;
    bool finished = false;
    std::shared_ptr<detail::AsyncWaiter> waiter;
  };
  using PendingRequestPtr = std::shared_ptr<PendingRequest>;

  // Enters an empty pending request. Fails with SessionTerminated once the
  // session's answers have ended; a tag already present stops ("same tag was
  // reused").
  std::expected<PendingRequestPtr, RuntimeErrorKind> insert(std::uint64_t tag,
                                                            std::size_t count_hint);
  // Drops the request and whatever it holds; later outputs for it are released.
  void remove(std::uint64_t tag);
  std::size_t size() const;

  // --- the routing side ---
  // Outputs of one event; the last one (`more` false) completes the request.
  // Outputs of a request no longer in the table are released.
  void deliver(std::uint64_t tag, TensorOutputs outputs, bool more);
  // Completes one request with an error (no-op when it is gone or finished).
  void fail(std::uint64_t tag, const RuntimeErrorKind& error);
  // Completes every unfinished request with the error; with `refuse_new`,
  // later inserts fail with SessionTerminated.
  void fail_all(const RuntimeErrorKind& error, bool refuse_new);

  // --- the waiting side ---
  static bool is_done(const PendingRequest& slot) {
    return slot.state.load(std::memory_order_acquire) == PendingRequest::Done;
  }
  // Blocks the calling thread until the request is done: spins briefly, then
  // parks. False when the deadline passed first.
  static bool wait_blocking(PendingRequest& slot,
                            std::optional<std::chrono::steady_clock::time_point> deadline);
  // After done: the outputs in arrival order (indices dropped) or the error;
  // the entry leaves the table.
  RunResult take_outputs(std::uint64_t tag, PendingRequest& slot);

  // Parks a coroutine's waiter; it completes at once when already done.
  void park(PendingRequest& slot, std::shared_ptr<detail::AsyncWaiter> waiter);
  // Takes the waiter back (cancellation); false when completion already has it.
  bool unpark(PendingRequest& slot, const std::shared_ptr<detail::AsyncWaiter>& waiter);

 private:
  // Marks done and wakes the waiter; called without the lock.
  static void publish(PendingRequest& slot, std::shared_ptr<detail::AsyncWaiter> waiter);

  // Takes `it` out of the table; its node is kept for the next insert (a
  // request then costs no node allocation). Under the lock.
  PendingRequestPtr erase_keeping_node(
      std::unordered_map<std::uint64_t, PendingRequestPtr>::iterator it) REQUIRES(mutex_);

  mutable npu_utils::Mutex mutex_;
  std::unordered_map<std::uint64_t, PendingRequestPtr> pending_ GUARDED_BY(mutex_);
  std::unordered_map<std::uint64_t, PendingRequestPtr>::node_type spare_node_ GUARDED_BY(mutex_);
  bool closed_ GUARDED_BY(mutex_) = false;
};

namespace detail {

template <typename Handler>
class AsyncWaiterFor final : public AsyncWaiter,
                             public std::enable_shared_from_this<AsyncWaiterFor<Handler>> {
 public:
  explicit AsyncWaiterFor(Handler handler)
      : handler_(std::move(handler)),
        work_(asio::prefer(asio::get_associated_executor(handler_),
                           asio::execution::outstanding_work.tracked)) {}

  void complete(std::error_code ec) override {
    if (fired_.exchange(true, std::memory_order_acq_rel)) return;
    auto self = this->shared_from_this();
    // Deferred (see channel::detail::resume_on): the routing task that
    // completes it usually runs on the waiter's own runtime.
    asio::defer(work_, [self, ec]() mutable {
      asio::get_associated_cancellation_slot(self->handler_).clear();
      Handler h = std::move(self->handler_);
      self.reset();
      std::move(h)(ec);
    });
  }
  Handler& handler() { return handler_; }

 private:
  Handler handler_;
  std::decay_t<decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler>>(),
                                     asio::execution::outstanding_work.tracked))>
      work_;
  std::atomic<bool> fired_{false};
};

// Cancelling the wait takes the waiter back and completes it as aborted.
struct CancelWait {
  std::weak_ptr<RunnerRequests> table;
  RunnerRequests::PendingRequestPtr slot;
  std::shared_ptr<AsyncWaiter> waiter;
  void operator()(asio::cancellation_type) {
    auto t = table.lock();
    if (t && t->unpark(*slot, waiter)) waiter->complete(asio::error::operation_aborted);
  }
};

}  // namespace detail

// Waits, as an asynchronous operation, until the slot is done; completes with
// operation_aborted when cancelled first.
template <typename CompletionToken>
auto async_wait_done(std::shared_ptr<RunnerRequests> table, RunnerRequests::PendingRequestPtr slot,
                     CompletionToken&& token) {
  auto init = [table, slot](auto handler) {
    using Handler = decltype(handler);
    auto waiter = std::make_shared<detail::AsyncWaiterFor<Handler>>(std::move(handler));
    auto cancel = asio::get_associated_cancellation_slot(waiter->handler());
    if (cancel.is_connected())
      cancel.template emplace<detail::CancelWait>(
          detail::CancelWait{std::weak_ptr<RunnerRequests>(table), slot, waiter});
    table->park(*slot, waiter);
  };
  return asio::async_initiate<CompletionToken, void(std::error_code)>(std::move(init), token);
}

}  // namespace oskavel_rt_core::session
