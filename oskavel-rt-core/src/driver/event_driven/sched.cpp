// The scheduler task: the plain and batching loops, starting runs, taking
// NPU threads back, and the stop that answers what will never run, drains
// the runs and timers in flight and reports `Terminated`.
#include "oskavel-rt-core/src/driver/event_driven/sched.h"

#include <exception>
#include <utility>

#include <fmt/format.h>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/async_runtime/async_runtime.h"
#include "oskavel-rt-core/src/channel/select.h"
#include "oskavel-rt-core/src/driver/event_driven/inference_run.h"
#include "oskavel-telemetry/src/macros.h"

namespace oskavel_rt_core::driver {

namespace {

constexpr std::string_view kTarget = "oskavel_rt_core::driver::event_driven::sched";

RuntimeErrorKind session_terminated() {
  return RuntimeErrorKind::unit(RuntimeErrorKind::Kind::SessionTerminated);
}

// The coordinator learns that the session is gone; waits for room.
asio::awaitable<void> notify_terminated(CoordinatorSender coordinator_tx, SessionId session_id) {
  auto sending = coordinator_tx.async_send(CoordinatorEvent::terminated(session_id));
  auto sent = co_await std::move(sending);
  if (!sent) npu_utils::invariant_failed("fail to send the event");
}

asio::awaitable<void> send_answer(OutputSender reply_tx, OutputItem item) {
  // A requester that is gone takes no answer.
  auto sending = reply_tx.async_send(std::move(item));
  (void)co_await std::move(sending);
}

}  // namespace

void Scheduler::spawn_on(const asio::any_io_executor& executor, asio::awaitable<void> task,
                         std::string what) {
  async_runtime::spawn_detached(executor, std::move(task), std::move(what));
}

struct Scheduler::Channels {
  channel::Receiver<InferenceRequest> request_rx;
  channel::Receiver<ShutdownSignal> shutdown_rx;
  SchedulerSender sched_tx;  // the scheduler's own sender, dropped when it stops
  channel::Receiver<SchedulerEvent> sched_rx;
};

Scheduler::~Scheduler() = default;

Scheduler Scheduler::create(std::deque<NpuThread> npu_threads, SessionId session_id,
                            CoordinatorSender coordinator_tx, std::size_t model_count,
                            std::optional<dynamic_batching::DynamicBatchConfig> batch_config) {
  Scheduler s;
  if (batch_config)
    s.batcher_.emplace(batch_config->input_templates, batch_config->batch_size, model_count);
  s.batch_config_ = std::move(batch_config);
  s.model_count_ = model_count;
  s.shutdown_countdown_ = model_count;
  for (NpuThread& thread : npu_threads)
    s.npu_threads_.push_back(std::make_unique<NpuThread>(std::move(thread)));
  s.thread_count_ = s.npu_threads_.size();
  s.session_id_ = session_id;
  s.coordinator_tx_ = std::move(coordinator_tx);
  s.start_run_ = inference_run_starter();
  s.random_.seed(std::random_device{}());
  return s;
}

asio::awaitable<void> Scheduler::run(Scheduler scheduler,
                                     channel::Receiver<InferenceRequest> request_rx,
                                     std::size_t sched_channel_capacity,
                                     channel::Receiver<ShutdownSignal> shutdown_rx) {
  if (sched_channel_capacity == 0)
    npu_utils::invariant_failed("a bounded channel needs a capacity of at least 1");
  auto [sched_tx, sched_rx] = channel::bounded<SchedulerEvent>(sched_channel_capacity);
  auto channels = std::make_shared<Channels>(Channels{std::move(request_rx), std::move(shutdown_rx),
                                                      std::move(sched_tx), std::move(sched_rx)});
  return serve(std::move(scheduler), std::move(channels));
}

asio::awaitable<void> Scheduler::serve(Scheduler scheduler, std::shared_ptr<Channels> channels) {
  // Runs and answers go to the runtime's workers, whatever executor the
  // scheduler itself was spawned on.
  auto* runtime = async_runtime::AsyncRuntime::current();
  if (runtime)
    scheduler.workers_ = runtime->executor();
  else
    scheduler.workers_ = co_await asio::this_coro::executor;
  // Batch timers share the scheduler's strand, so cancelling one never races
  // with its own completion. Without batching there is no timer: the one
  // coroutine runs on the workers as they are (a strand costs every wake-up
  // a few heap allocations and a lock on the serial path).
  scheduler.strand_ =
      scheduler.batch_config_ ? asio::make_strand(scheduler.workers_) : scheduler.workers_;
  auto strand = scheduler.strand_;
  auto on_strand =
      asio::co_spawn(strand, body(std::move(scheduler), std::move(channels)), asio::use_awaitable);
  co_await std::move(on_strand);
}

asio::awaitable<void> Scheduler::body(Scheduler s, std::shared_ptr<Channels> channels) {
  std::string failure;
  try {
    if (s.batch_config_) {
      OSK_INFO(kTarget, "Dynamic batching is enabled");
      auto loop = s.batching_loop(*channels);
      co_await std::move(loop);
    } else {
      auto loop = s.plain_loop(*channels);
      co_await std::move(loop);
    }
  } catch (const std::exception& e) {
    // An internal fault stops serving as `Immediate` would: the session
    // still drains and reports `Terminated`.
    failure = e.what();
  }
  if (!failure.empty()) OSK_ERROR(kTarget, "[{}] {}", s.session_id_.to_string(), failure);
  auto stopping = s.stop(*channels);
  co_await std::move(stopping);
}

bool Scheduler::on_shutdown_signal(std::expected<ShutdownSignal, channel::RecvError> signal) {
  if (!signal) {
    if (signal.error() == channel::RecvError::Empty) return false;
    // The coordinator keeps a sender while the session lives; without it no
    // stop could ever come, so stop now.
    OSK_ERROR(kTarget, "the session manager should always hold sched_shutdown_tx");
    shutdown_countdown_ = 0;
    return true;
  }
  if (*signal == ShutdownSignal::Immediate)
    shutdown_countdown_ = 0;
  else if (shutdown_countdown_ > 0)
    --shutdown_countdown_;
  return shutdown_countdown_ == 0;
}

asio::awaitable<void> Scheduler::plain_loop(Channels& ch) {
  enum class Branch { Idle, Handled, Stopped };
  // Each branch first looks at its channel without the lock: not ready is
  // nothing queued and a sender left, what the receive would find (a value
  // that comes meanwhile wakes the wait below).
  auto requests = [&]() -> Branch {
    if (!ch.request_rx.ready()) return Branch::Idle;
    auto r = ch.request_rx.try_recv();
    if (!r) {
      if (r.error() == channel::RecvError::Empty) return Branch::Idle;
      return Branch::Stopped;  // every sender is gone
    }
    InferenceRequest& request = *r;
    checked_model(request);
    // Requests are taken only with a thread free: the request goes into its
    // lists, kept from its last run.
    if (!npu_threads_.front()) {
      answer(std::move(request.reply_tx), std::move(request.context), session_terminated());
      npu_utils::invariant_failed("an inference run needs an NPU thread");
    }
    InferenceBatch& batch = npu_threads_.front()->batch;
    batch.model_index = request.model_index;
    batch.contexts.push_back(std::move(request.context));
    batch.inputs = std::move(request.inputs);
    batch.reply_txs.push_back(std::move(request.reply_tx));
    batch.output_selections.push_back(std::move(request.output_selection));
    batch.in_flight = std::move(request.in_flight);
    enqueue(ch.sched_tx);
    return Branch::Handled;
  };
  auto events = [&]() -> Branch {
    if (!ch.sched_rx.ready()) return Branch::Idle;
    auto e = ch.sched_rx.try_recv();
    if (!e) {
      if (e.error() == channel::RecvError::Empty) return Branch::Idle;
      OSK_ERROR(kTarget, "sched_tx should stay valid in event-loop's inner");
      return Branch::Stopped;
    }
    if (auto* done = std::get_if<InferenceCompleted>(&e->event)) {
      inference_completed(std::move(*done));
      return Branch::Handled;
    }
    // No timer exists without batching.
    npu_utils::invariant_failed("internal error: entered unreachable code");
  };
  auto shutdown = [&]() -> Branch {
    if (!ch.shutdown_rx.ready()) return Branch::Idle;
    auto signal = ch.shutdown_rx.try_recv();
    if (!signal && signal.error() == channel::RecvError::Empty) return Branch::Idle;
    return on_shutdown_signal(std::move(signal)) ? Branch::Stopped : Branch::Handled;
  };

  for (;;) {
    // Every branch is tried before waiting; a random first branch, the
    // others in cyclic order, so none starves.
    const bool take_requests = !npu_threads_.empty();
    const unsigned first = static_cast<unsigned>(random_() % 3);
    Branch b = Branch::Idle;
    for (unsigned k = 0; k < 3 && b == Branch::Idle; ++k) {
      switch ((first + k) % 3) {
        case 0:
          if (take_requests) b = requests();
          break;
        case 1:
          b = events();
          break;
        default:
          b = shutdown();
          break;
      }
    }
    if (b == Branch::Stopped) co_return;
    if (b == Branch::Handled) continue;
    // With requests queued and no free thread, a thread's return is the next
    // step of a busy chain: the run giving it back on this worker resumes the
    // scheduler inside its send, so the next run starts at once, before the
    // old run's teardown and without a trip through the run queue. Otherwise
    // whoever the run's answer woke goes first (a synchronous caller waits).
    const bool in_place = !take_requests && ch.request_rx.ready();
    auto ready = take_requests ? channel::wait_any(ch.request_rx, ch.sched_rx, ch.shutdown_rx)
                 : in_place    ? channel::wait_any_in_place(ch.sched_rx, ch.shutdown_rx)
                               : channel::wait_any(ch.sched_rx, ch.shutdown_rx);
    co_await std::move(ready);
  }
}

asio::awaitable<void> Scheduler::batching_loop(Channels& ch) {
  bool requests_closed = false;
  for (;;) {
    // A formed batch starts before any new request is taken in.
    if (!npu_threads_.empty() && !ready_batches_.empty()) {
      InferenceBatch batch = std::move(ready_batches_.front());
      ready_batches_.pop_front();
      enqueue(std::move(batch), ch.sched_tx);
      continue;
    }
    // Once every sender is gone, what was pending still runs; then stop.
    if (requests_closed && ready_batches_.empty()) co_return;

    const bool take_requests = !npu_threads_.empty() && !requests_closed;
    if (take_requests) {
      auto r = ch.request_rx.try_recv();
      if (r) {
        enqueue_batched(std::move(*r), ch.sched_tx);
        continue;
      }
      if (r.error() == channel::RecvError::Disconnected) {
        requests_closed = true;
        for (InferenceBatch& batch : batcher_->flush_all())
          ready_batches_.push_back(std::move(batch));
        continue;
      }
    }
    auto e = ch.sched_rx.try_recv();
    if (e) {
      if (auto* done = std::get_if<InferenceCompleted>(&e->event))
        inference_completed(std::move(*done));
      else if (auto* timeout = std::get_if<BatchTimeout>(&e->event))
        on_batch_timeout(timeout->model_index, timeout->generation);
      continue;
    }
    if (e.error() == channel::RecvError::Disconnected) {
      OSK_ERROR(kTarget, "sched_tx should stay valid in event-loop's inner");
      co_return;
    }
    auto signal = ch.shutdown_rx.try_recv();
    if (signal || signal.error() == channel::RecvError::Disconnected) {
      if (on_shutdown_signal(std::move(signal))) co_return;
      continue;
    }
    // Nothing ready anywhere: wait for the first branch that is.
    auto ready = take_requests ? channel::wait_any(ch.request_rx, ch.sched_rx, ch.shutdown_rx)
                               : channel::wait_any(ch.sched_rx, ch.shutdown_rx);
    co_await std::move(ready);
  }
}

void Scheduler::checked_model(InferenceRequest& request) {
  if (request.model_index < model_count_) return;
  const std::uint64_t model = request.model_index;
  answer(std::move(request.reply_tx), std::move(request.context), session_terminated());
  npu_utils::invariant_failed(
      fmt::format("request for model {} of a program of {} models", model, model_count_));
}

namespace {
// The sender as its span field shows it.
std::string sender_text(std::uint64_t len) {
  return fmt::format("Sender {{ len: {} }}", len);
}
}  // namespace

void Scheduler::enqueue(InferenceBatch batch, SchedulerSender sched_tx) {
  if (!npu_threads_.empty() && npu_threads_.front()) {
    InferenceBatch& lists = npu_threads_.front()->batch;
    std::vector<OutputItem> answers = std::move(lists.answers);  // the room is kept
    lists = std::move(batch);
    lists.answers = std::move(answers);
  } else {
    answer_batch(batch, session_terminated());
  }
  enqueue(std::move(sched_tx));
}

void Scheduler::enqueue(SchedulerSender sched_tx) {
  auto span = OSK_DEBUG_SPAN("telemetry", "enqueue",
                             (("sched_tx", oskavel_telemetry::deferred_number<sender_text>(
                                               sched_tx.len(), /*display=*/true)),
                              ("name", oskavel_telemetry::StaticText("Enqueue")),
                              ("cat", oskavel_telemetry::StaticText("Runtime")),
                              ("driver", oskavel_telemetry::StaticText("event_driven"))));
  auto entered = std::move(span).enter();
  if (npu_threads_.empty()) npu_utils::invariant_failed("no free NPU thread to start a run on");
  RunStart start{next_run_id_++, std::move(npu_threads_.front()), std::move(sched_tx)};
  npu_threads_.pop_front();
  try {
    start_run_(std::move(start));
  } catch (const std::exception&) {
    // What the run did not take never runs: its requests are answered.
    if (start.npu_thread) answer_batch(start.npu_thread->batch, session_terminated());
    throw;
  }
}

void Scheduler::inference_completed(InferenceCompleted completed) {
  std::unique_ptr<NpuThread> npu_thread = std::move(completed.npu_thread);
  if (npu_thread) {
    // Only empty lists are kept: nothing of a request outlives its run here.
    InferenceBatch& lists = npu_thread->batch;
    lists.contexts.clear();
    lists.inputs.clear();
    lists.reply_txs.clear();
    lists.output_selections.clear();
    lists.answers.clear();
    lists.in_flight = {};
  }
  auto span = OSK_DEBUG_SPAN("telemetry", "inference_completed",
                             (("name", oskavel_telemetry::StaticText("InferenceCompleted")),
                              ("cat", oskavel_telemetry::StaticText("Runtime")),
                              ("driver", oskavel_telemetry::StaticText("event_driven"))));
  auto entered = std::move(span).enter();
  // A thread on a device lost for good is given up while the session has
  // others: its runs could only fail, and it holds the device's buffers. The
  // last one stays, so requests are answered with the device's text.
  if (thread_count_ > 1 && npu_thread->npu_api) {
    if (auto why = npu_thread->npu_api->lost()) {
      OSK_WARN(kTarget, "[{}] gives up an NPU thread on {}: {}", session_id_.to_string(),
               npu_thread->npu_api->device_id(), *why);
      --thread_count_;
      return;
    }
  }
  // First back, first out again.
  npu_threads_.push_back(std::move(npu_thread));
}

void Scheduler::answer(OutputSender reply_tx, npu::HostBuffer context, RuntimeErrorKind error) {
  spawn_on(
      workers_,
      send_answer(std::move(reply_tx),
                  OutputItem(std::unexpected(OutputFailure{std::move(context), std::move(error)}))),
      "answer");
}

void Scheduler::answer_batch(InferenceBatch& batch, const RuntimeErrorKind& error) {
  for (std::size_t i = 0; i < batch.reply_txs.size(); ++i) {
    npu::HostBuffer context =
        i < batch.contexts.size() ? std::move(batch.contexts[i]) : npu::HostBuffer();
    answer(std::move(batch.reply_txs[i]), std::move(context), error);
  }
  batch.contexts.clear();
  batch.reply_txs.clear();
}

asio::awaitable<void> Scheduler::stop(Channels& ch) {
  cancel_batch_timers();
  // Nothing more is taken in. What is still queued, formed or pending will
  // never run: each gets its one answer. (After the request channel closed
  // by itself all of these are empty.)
  ch.request_rx.close();
  for (auto r = ch.request_rx.try_recv(); r; r = ch.request_rx.try_recv())
    answer(std::move(r->reply_tx), std::move(r->context), session_terminated());
  while (!ready_batches_.empty()) {
    answer_batch(ready_batches_.front(), session_terminated());
    ready_batches_.pop_front();
  }
  if (batcher_) {
    for (InferenceRequest& r : batcher_->take_all())
      answer(std::move(r.reply_tx), std::move(r.context), session_terminated());
  }

  // Every run in flight and every timer still firing holds a sender: the
  // channel closes once they are all done.
  ch.sched_tx.reset();
  for (;;) {
    auto next = ch.sched_rx.async_recv();
    auto e = co_await std::move(next);
    if (!e) break;
    if (auto* done = std::get_if<InferenceCompleted>(&e->event))
      inference_completed(std::move(*done));
  }

  // The NPU threads (their device handles and buffers) go back before
  // anyone hears of the end: the coordinator frees the session's devices for
  // the next registration, or closes them, as soon as `Terminated` arrives.
  npu_threads_.clear();
  OSK_DEBUG(kTarget, "[{}] scheduler terminated", session_id_.to_string());
  spawn_on(workers_, notify_terminated(coordinator_tx_, session_id_), "termination notice");
  ch.shutdown_rx.reset();
  ch.request_rx.reset();
  ch.sched_rx.reset();
}

RunStarter inference_run_starter() {
  return [](RunStart&& start) {
    // The run's CPU jobs go to the blocking pool of the runtime it runs on:
    // the one whose worker is starting it.
    auto* runtime = async_runtime::AsyncRuntime::current();
    if (runtime == nullptr)
      npu_utils::invariant_failed("an inference run starts on an asynchronous runtime");
    if (!start.npu_thread) npu_utils::invariant_failed("an inference run needs an NPU thread");
    // A thread given back on this worker while requests wait: the run that
    // gave it back begins the batch itself and goes on with it.
    if (InferenceRun::take_over(start.run_id, start.npu_thread, start.sched_tx)) return;
    const std::uint64_t model_index = start.npu_thread->batch.model_index;
    InferenceRun run(start.run_id, std::move(start.npu_thread), std::move(start.sched_tx),
                     model_index);
    runtime->spawn(InferenceRun::run(std::move(run)), "inference run");
  };
}

}  // namespace oskavel_rt_core::driver
