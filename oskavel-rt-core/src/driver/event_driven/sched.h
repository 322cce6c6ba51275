// `Scheduler`: the one task per session between its request channel and its
// inference runs. It hands each request (or dynamically formed batch) to a
// free NPU thread, takes threads back in first-in first-out order, and when
// told to stop drains its runs and timers and reports `Terminated`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include "oskavel-rt-core/src/channel/channel.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/events.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/session_id.h"
#include "oskavel-rt-core/src/driver/event_driven/messages.h"
#include "oskavel-rt-core/src/driver/event_driven/npu_thread.h"
#include "oskavel-rt-core/src/dynamic_batching/dynamic_batch_config.h"
#include "oskavel-rt-core/src/dynamic_batching/dynamic_batcher.h"

namespace oskavel_rt_core::driver {

// What one inference run is started with: the thread carries the batch
// (`npu_thread->batch`).
struct RunStart {
  std::uint64_t run_id = 0;
  std::unique_ptr<NpuThread> npu_thread;
  SchedulerSender sched_tx;  // the run sends `InferenceCompleted` on it when done
};

// Builds one run and spawns it, detached. The run answers every request of
// its batch and gives the NPU thread back. A starter that stops before it has
// taken the thread leaves it, with its batch, with the caller, who answers it.
using RunStarter = std::function<void(RunStart&&)>;

// The real inference run.
RunStarter inference_run_starter();

class Scheduler {
 public:
  // `model_count` Graceful signals (one per model of the program) stop it;
  // a present `batch_config` selects dynamic batching for its whole life.
  static Scheduler create(std::deque<NpuThread> npu_threads, SessionId session_id,
                          CoordinatorSender coordinator_tx, std::size_t model_count,
                          std::optional<dynamic_batching::DynamicBatchConfig> batch_config);

  // How runs are started (tests count, hold and fail runs through it).
  void set_run_starter(RunStarter starter) { start_run_ = std::move(starter); }

  // The scheduler task: spawn it detached. The scheduler channel is made
  // here, at once; a capacity of 0 stops before any task exists.
  static asio::awaitable<void> run(Scheduler scheduler,
                                   channel::Receiver<InferenceRequest> request_rx,
                                   std::size_t sched_channel_capacity,
                                   channel::Receiver<ShutdownSignal> shutdown_rx);

  Scheduler(Scheduler&&) noexcept = default;
  Scheduler& operator=(Scheduler&&) noexcept = default;
  ~Scheduler();

 private:
  struct Channels;

  Scheduler() = default;

  static asio::awaitable<void> serve(Scheduler scheduler, std::shared_ptr<Channels> channels);
  static asio::awaitable<void> body(Scheduler scheduler, std::shared_ptr<Channels> channels);
  // Serve until a stop: every request sender gone (batching: and what was
  // pending has started), the last Graceful signal, Immediate.
  asio::awaitable<void> plain_loop(Channels& channels);
  asio::awaitable<void> batching_loop(Channels& channels);
  // Answers everything that will never run with `SessionTerminated`,
  // cancels the batch timers, waits for every run in flight, reports
  // `Terminated`.
  asio::awaitable<void> stop(Channels& channels);
  // True when the shutdown signal (or a closed shutdown channel, which
  // counts as Immediate) stops the scheduler.
  bool on_shutdown_signal(std::expected<ShutdownSignal, channel::RecvError> signal);

  // A formed batch goes into the first free thread's lists and starts there.
  void enqueue(InferenceBatch batch, SchedulerSender sched_tx);
  // Starts a run on the first free thread, whose lists already hold the
  // batch (the plain loop writes a request into them directly).
  void enqueue(SchedulerSender sched_tx);
  void inference_completed(InferenceCompleted completed);
  void enqueue_batched(InferenceRequest request, const SchedulerSender& sched_tx);
  void on_batch_timeout(std::uint64_t model_index, std::uint64_t generation);
  void arm_batch_timer(std::uint64_t model_index, std::uint64_t generation,
                       const SchedulerSender& sched_tx);
  void cancel_batch_timers();
  // A detached task on the executor (the strand or the workers); an escaping
  // exception is logged, as the runtime logs its own tasks.
  static void spawn_on(const asio::any_io_executor& executor, asio::awaitable<void> task,
                       std::string what);
  // Answers a request that will never run with `SessionTerminated` (or the
  // given error), without waiting for room in its output channel.
  void answer(OutputSender reply_tx, npu::HostBuffer context, RuntimeErrorKind error);
  void answer_batch(InferenceBatch& batch, const RuntimeErrorKind& error);
  // A request for a model the program does not have is answered, then stops.
  void checked_model(InferenceRequest& request);

  std::optional<dynamic_batching::DynamicBatchConfig> batch_config_;
  std::optional<dynamic_batching::DynamicBatcher> batcher_;
  // Batches formed and waiting for a free NPU thread; started before any new
  // request is taken in.
  std::deque<InferenceBatch> ready_batches_;
  std::uint64_t next_run_id_ = 0;
  std::size_t model_count_ = 0;
  std::size_t shutdown_countdown_ = 0;
  // Held by pointer, as every run and message holds them: a record is large
  // and passes from here to its run, the run's end, the scheduler's channel
  // and back on every request, where moving it costs more than the pointer.
  // Its batch goes with it, so a request is written into the lists once.
  std::deque<std::unique_ptr<NpuThread>> npu_threads_;
  // The session's threads, free or running.
  std::size_t thread_count_ = 0;
  SessionId session_id_;
  CoordinatorSender coordinator_tx_;
  RunStarter start_run_;
  // The scheduler's strand with batching (timers live on it, so cancelling
  // them is safe; without batching the workers themselves) and the runtime
  // executor runs and answers are spawned on.
  asio::any_io_executor strand_;
  asio::any_io_executor workers_;
  std::vector<std::weak_ptr<asio::steady_timer>> batch_timers_;
  std::minstd_rand random_;
};

}  // namespace oskavel_rt_core::driver
