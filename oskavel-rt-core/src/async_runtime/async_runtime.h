// The runtime's asynchronous engine: an Asio io_context run by worker
// threads (or by one dedicated thread), a bounded pool for blocking jobs,
// detached tasks that never take the process down, and `block_on` for
// plain threads. The coordinator, schedulers, runs and runners live on it.
#pragma once

#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/async_runtime/blocking_pool.h"

namespace oskavel_rt_core::async_runtime {

class RunQueue;

struct RuntimeOptions {
  // Names the threads: workers "{name}-worker-{i}" unless `worker_name` is
  // given, pool threads `blocking_name` (default "{name}::worker").
  std::string name = "oskavel";
  std::size_t worker_threads = 0;  // 0: one per hardware thread
  std::size_t max_blocking_threads = 512;
  std::optional<std::string> worker_name{};
  std::optional<std::string> blocking_name{};
};

// Runs `task` detached on `executor`. An exception escaping it (an invariant
// stop included) is logged at ERROR under `what`; the process goes on.
void spawn_detached(const asio::any_io_executor& executor, asio::awaitable<void> task,
                    std::string what);

// Leaves the current handler: the awaiting coroutine resumes once it has
// returned, as after `asio::defer(asio::use_awaitable)`. On a run queue's
// executor the coroutine's handler is queued as it is, as a deferred
// continuation (no wake-up from the queue's own threads), without Asio's
// type-erased function around it. (Compiled once, in the library.)
asio::awaitable<void> defer_resumption();

class AsyncRuntime {
 public:
  // Starts the worker threads. A runtime with one worker is the dedicated
  // single-thread loop.
  static std::shared_ptr<AsyncRuntime> start(RuntimeOptions options);
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  // Handlers posted here run on the workers. Out of line: the conversion to
  // any_io_executor instantiates Asio's type-erasure machinery, once in the
  // library.
  asio::any_io_executor executor();
  // The timers and the reactor (the executor's execution context).
  asio::io_context& context() { return context_; }
  BlockingPool& blocking_pool() { return pool_; }
  const std::string& name() const { return options_.name; }
  std::size_t worker_count() const { return workers_.size(); }

  // The runtime whose worker or pool thread is calling, if any (or whose
  // queue the calling thread helps while it waits, see RunQueue::Helper).
  static AsyncRuntime* current();
  // True on one of this runtime's worker threads, or on a thread helping
  // its queue.
  bool on_worker_thread() const;
  // True on one of the workers when nothing is queued for them and another
  // worker is free to take what comes (on a one-worker runtime: when no
  // blocking job is queued or running either): a step whose next step is
  // ready may go on on this thread instead of handing it to another.
  bool may_go_on() const;
  // Nothing is queued for the workers, by a lock-free look.
  bool nothing_queued() const;
  // The same, and on a runtime of several workers also for a short step
  // (one that took a few microseconds last time) whatever is queued: the
  // caller hands what is queued on first (`hand_off_queued`), so it goes on
  // on another worker while this one runs the step. A hand-off to the pool
  // and back would cost more than the step; a long step still goes there.
  bool may_go_on_briefly() const;
  // Wakes a parked worker, when nobody searches, for what this worker queued
  // without a wake-up (deferred continuations: other runs' next steps).
  // Nothing off the workers, nor when the runtime's threads awake (workers,
  // helpers, blocking jobs) already fill the cores the process may use: the
  // woken one would have no core to take the work on.
  void hand_off_queued() const;

  // Runs a task detached. An exception escaping it (an invariant stop
  // included) is logged at ERROR under `what`; the process goes on.
  void spawn(asio::awaitable<void> task, std::string what = "task");

  // Runs `f` on the blocking pool; the awaiting coroutine resumes on its own
  // executor with the result (or `f`'s exception), after `f` and everything
  // it captured have been destroyed. A stopped pool throws.
  template <typename F>
  asio::awaitable<std::invoke_result_t<F>> spawn_blocking(F f);

  // Runs a task and hands its result to a future.
  template <typename T>
  std::future<T> spawn_future(asio::awaitable<T> task);

  // Runs a task to completion from a thread that is not one of this
  // runtime's workers (that would wait on itself: an invariant stop).
  template <typename T>
  T block_on(asio::awaitable<T> task) {
    if (on_worker_thread()) npu_utils::invariant_failed("block_on called on a runtime thread");
    return spawn_future(std::move(task)).get();
  }

  // Stops the loop (tasks not finished are destroyed at their suspension
  // points), then drains and joins the blocking pool. Idempotent; a call
  // from one of its own threads is an invariant stop.
  void shutdown();

 private:
  explicit AsyncRuntime(RuntimeOptions options);
  // Runs a task that settles its own promise (see `spawn_future`).
  void spawn_settling(asio::awaitable<void> task);
  void worker_main(std::size_t index);

  RuntimeOptions options_;
  // The workers' run queue (run_queue.h). Declared before the reactor:
  // destroying the reactor's pending handlers may queue work.
  std::unique_ptr<RunQueue> queue_;
  asio::io_context context_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  BlockingPool pool_;
  std::vector<std::thread> workers_;
  std::vector<std::thread::id> worker_ids_;
  std::once_flag shutdown_once_;
};

namespace detail {

// Sets `current()` for the pool thread running a job of `rt`.
class CurrentRuntimeScope {
 public:
  explicit CurrentRuntimeScope(AsyncRuntime* rt);
  ~CurrentRuntimeScope();
  CurrentRuntimeScope(const CurrentRuntimeScope&) = delete;
  CurrentRuntimeScope& operator=(const CurrentRuntimeScope&) = delete;
  // Sets it without a scope (a helping thread, which restores it itself).
  static void set(AsyncRuntime* rt);

 private:
  AsyncRuntime* previous_;
};

// Runs `task` and hands its result or exception to `promise`. Tasks of
// every result type are spawned as this plain coroutine, so the spawning
// machinery is compiled once, in the library.
template <typename T>
asio::awaitable<void> settle(asio::awaitable<T> task, std::shared_ptr<std::promise<T>> promise) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      promise->set_value();
    } else {
      T value = co_await std::move(task);
      promise->set_value(std::move(value));
    }
  } catch (...) {
    promise->set_exception(std::current_exception());
  }
}

template <typename R>
asio::awaitable<R> unwrap_blocking(asio::awaitable<std::optional<R>> op) {
  std::optional<R> value = co_await std::move(op);
  co_return std::move(*value);
}

}  // namespace detail

template <typename F>
asio::awaitable<std::invoke_result_t<F>> AsyncRuntime::spawn_blocking(F f) {
  using R = std::invoke_result_t<F>;
  AsyncRuntime* self = this;
  if constexpr (std::is_void_v<R>) {
    auto initiate = [self, f = std::move(f)](auto handler) mutable {
      auto job = [self, fn = std::optional<F>(std::move(f)),
                  handler = std::move(handler)]() mutable {
        std::exception_ptr error;
        {
          detail::CurrentRuntimeScope scope(self);
          try {
            (*fn)();
          } catch (...) {
            error = std::current_exception();
          }
          // What `f` captured goes before the outcome is posted, not when the
          // pool drops the job later: the awaiter may act at once on what it
          // gave the job (stop a device whose handle the job held).
          fn.reset();
        }
        auto ex = asio::get_associated_executor(handler);
        asio::post(ex, [handler = std::move(handler), error]() mutable { handler(error); });
      };
      if (!self->pool_.submit(std::move(job)))
        npu_utils::invariant_failed("the blocking pool has stopped");
    };
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
        std::move(initiate), asio::use_awaitable);
  } else {
    auto initiate = [self, f = std::move(f)](auto handler) mutable {
      auto job = [self, fn = std::optional<F>(std::move(f)),
                  handler = std::move(handler)]() mutable {
        std::exception_ptr error;
        std::optional<R> value;
        {
          detail::CurrentRuntimeScope scope(self);
          try {
            value.emplace((*fn)());
          } catch (...) {
            error = std::current_exception();
          }
          fn.reset();  // as in the void case
        }
        auto ex = asio::get_associated_executor(handler);
        asio::post(ex, [handler = std::move(handler), error, value = std::move(value)]() mutable {
          handler(error, std::move(value));
        });
      };
      if (!self->pool_.submit(std::move(job)))
        npu_utils::invariant_failed("the blocking pool has stopped");
    };
    return detail::unwrap_blocking<R>(
        asio::async_initiate<decltype(asio::use_awaitable),
                             void(std::exception_ptr, std::optional<R>)>(std::move(initiate),
                                                                         asio::use_awaitable));
  }
}

template <typename T>
std::future<T> AsyncRuntime::spawn_future(asio::awaitable<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> future = promise->get_future();
  spawn_settling(detail::settle(std::move(task), std::move(promise)));
  return future;
}

}  // namespace oskavel_rt_core::async_runtime
