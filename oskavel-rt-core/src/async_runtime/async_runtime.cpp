// Worker threads, the thread-local current runtime, detached tasks and the
// orderly stop of the asynchronous engine.
#include "oskavel-rt-core/src/async_runtime/async_runtime.h"

#include "oskavel-rt-core/src/async_runtime/run_queue.h"

#include <algorithm>
#include <typeinfo>

#include <fmt/format.h>
#include <asio/defer.hpp>

#include "oskavel-telemetry/src/tracing.h"

namespace oskavel_rt_core::async_runtime {

namespace {

thread_local AsyncRuntime* t_current = nullptr;

std::size_t worker_count_for(std::size_t asked) {
  if (asked != 0) return asked;
  return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

}  // namespace

detail::CurrentRuntimeScope::CurrentRuntimeScope(AsyncRuntime* rt) : previous_(t_current) {
  t_current = rt;
}
detail::CurrentRuntimeScope::~CurrentRuntimeScope() {
  t_current = previous_;
}
void detail::CurrentRuntimeScope::set(AsyncRuntime* rt) {
  t_current = rt;
}

AsyncRuntime::AsyncRuntime(RuntimeOptions options)
    : options_(std::move(options)),
      queue_(
          std::make_unique<RunQueue>(context_, worker_count_for(options_.worker_threads), 1, this)),
      context_(static_cast<int>(worker_count_for(options_.worker_threads))),
      work_(asio::make_work_guard(context_)),
      pool_(options_.max_blocking_threads,
            options_.blocking_name.value_or(fmt::format("{}::worker", options_.name))) {}

std::shared_ptr<AsyncRuntime> AsyncRuntime::start(RuntimeOptions options) {
  std::shared_ptr<AsyncRuntime> rt(new AsyncRuntime(std::move(options)));
  std::size_t n = worker_count_for(rt->options_.worker_threads);
  rt->workers_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    rt->workers_.emplace_back([raw = rt.get(), i] { raw->worker_main(i); });
    rt->worker_ids_.push_back(rt->workers_.back().get_id());
  }
  return rt;
}

AsyncRuntime::~AsyncRuntime() {
  shutdown();
  // What was queued after the shutdown goes while the reactor exists.
  queue_->discard();
}

asio::any_io_executor AsyncRuntime::executor() {
  return queue_->executor();
}

AsyncRuntime* AsyncRuntime::current() {
  return t_current;
}

bool AsyncRuntime::on_worker_thread() const {
  if (queue_->running_in_this_thread()) return true;
  auto id = std::this_thread::get_id();
  return std::find(worker_ids_.begin(), worker_ids_.end(), id) != worker_ids_.end();
}

bool AsyncRuntime::may_go_on() const {
  if (!queue_->may_go_on_here() || queue_->past_help_deadline()) return false;
  if (queue_->quiet()) return true;
  // One worker has no other to take what comes, so it goes on only while
  // nothing waits for it and no blocking job runs beside it: such a job is
  // other work the pool runs in parallel, whose result would wait for it.
  return workers_.size() == 1 && queue_->empty() && pool_.idle();
}

bool AsyncRuntime::nothing_queued() const {
  return queue_->empty();
}

bool AsyncRuntime::may_go_on_briefly() const {
  // A short step may go on past a helper's deadline too: it holds the
  // helper no longer than the task it is part of.
  if (!queue_->may_go_on_here()) return false;
  // On one worker what is queued would wait for the step: that worker's
  // rule stands (a long job beside a latency-sensitive session).
  return workers_.size() > 1 || queue_->quiet() || (queue_->empty() && pool_.idle());
}

void AsyncRuntime::hand_off_queued() const {
  // While the runtime's threads awake (workers, helpers, blocking jobs) fill
  // the usable cores, a woken worker waits for a core, counted as searching
  // meanwhile, so work queued from elsewhere wakes nobody either. What this
  // worker queued is then taken as early by a busy worker, this one after
  // its step included.
  if (queue_->empty() ||
      queue_->awake() + pool_.running() >= static_cast<std::size_t>(usable_cores()))
    return;
  queue_->door()->before_blocking();
}

void AsyncRuntime::worker_main(std::size_t index) {
  oskavel_telemetry::set_current_thread_name(
      options_.worker_name.value_or(fmt::format("{}-worker-{}", options_.name, index)));
  detail::CurrentRuntimeScope scope(this);
  // Handlers that throw are logged by the queue; the loop goes on.
  queue_->work(index);
}

namespace {

void report_escaped(const std::string& what, std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& err) {
    OSK_ERROR("oskavel_rt_core::async_runtime", "{} ended with an error: {}", what, err.what());
  } catch (...) {
    OSK_ERROR("oskavel_rt_core::async_runtime", "{} ended with an error", what);
  }
}

// The bottom frame of a detached task started in place: it logs what
// escapes the task, as co_spawn's completion handler would.
asio::awaitable<asio::detail::awaitable_thread_entry_point, asio::any_io_executor> detached_entry(
    asio::awaitable<void> task, std::string what) {
  std::exception_ptr escaped;
  try {
    co_await std::move(task);
  } catch (...) {
    escaped = std::current_exception();
  }
  if (!escaped) co_return;
  try {
    report_escaped(what, escaped);
  } catch (...) {
    // A log line that could not be made is not the spawner's failure: the
    // task may have started inside its call.
  }
}

}  // namespace

void spawn_detached(const asio::any_io_executor& executor, asio::awaitable<void> task,
                    std::string what) {
  // On one of the runtime's workers the task starts here and now, as
  // co_spawn's first dispatch would start it, but without co_spawn's entry
  // (that dispatch: a coroutine frame and a handler allocated; at the end the
  // post of its completion handler): the thread of coroutines co_spawn builds
  // (Asio's own, in asio::detail) is built here directly. Runs start so, one
  // per request.
  const auto* own = RunQueue::Executor::held_by(executor);
  if (own != nullptr && own->running_in_this_thread()) {
    asio::detail::awaitable_thread<asio::any_io_executor>(
        detached_entry(std::move(task), std::move(what)), executor, asio::cancellation_slot(),
        asio::cancellation_state())
        .launch();
    return;
  }
  asio::co_spawn(executor, std::move(task), [what = std::move(what)](std::exception_ptr e) {
    if (e) report_escaped(what, e);
  });
}

asio::awaitable<void> defer_resumption() {
  auto initiate = [](auto handler) {
    using H = decltype(handler);
    auto ex = asio::get_associated_executor(handler);
    if constexpr (std::is_nothrow_move_constructible_v<H> && sizeof(H) <= 2 * sizeof(void*)) {
      if (const auto* own = RunQueue::Executor::held_by(ex)) {
        own->defer(RunQueue::Task(std::move(handler)));
        return;
      }
    }
    asio::defer(ex, std::move(handler));
  };
  return asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiate),
                                                                     asio::use_awaitable);
}

void AsyncRuntime::spawn(asio::awaitable<void> task, std::string what) {
  spawn_detached(executor(), std::move(task), std::move(what));
}

void AsyncRuntime::spawn_settling(asio::awaitable<void> task) {
  // The task catches everything itself; nothing is left to report.
  asio::co_spawn(executor(), std::move(task), [](std::exception_ptr) {});
}

void AsyncRuntime::shutdown() {
  if (on_worker_thread() || t_current == this)
    npu_utils::invariant_failed("an asynchronous runtime cannot stop itself from its own thread");
  std::call_once(shutdown_once_, [this] {
    work_.reset();
    queue_->stop();
    context_.stop();
    for (auto& w : workers_)
      if (w.joinable()) w.join();
    pool_.shutdown();
    // Runs what is left: tasks that were resumed end or suspend again, and
    // the frames of tasks that never finished are destroyed, releasing what
    // they hold (channel ends, buffers) while the runtime still exists.
    context_.restart();
    queue_->drain();
    context_.stop();
  });
}

}  // namespace oskavel_rt_core::async_runtime
