// The two workload runs and the run of a `ModelBench`: the coroutines that
// sequence their waits. What happens between the waits is in run_steps.cpp;
// the waits here are of as few distinct types as the runs allow.
#include "oskavel-bench/src/model_bench/run.h"

#include <optional>
#include <system_error>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "oskavel-bench/src/model_bench/run_steps.h"
#include "oskavel-bench/src/model_bench/session_setup.h"
#include "oskavel-bench/src/model_bench/tracing.h"
#include "oskavel-rt-core/src/async_runtime/async_runtime.h"
#include "oskavel-rt-core/src/session/runner.h"
#include "oskavel-rt-core/src/session/session_parts.h"
#include "oskavel-telemetry/src/tracing.h"

namespace oskavel_bench {
namespace {

using namespace run_steps;
using oskavel_rt_core::Runtime;
using oskavel_rt_core::channel::Receiver;

// How often the throughput run's tail looks whether the submitting task has
// ended while no completion arrives.
constexpr std::chrono::milliseconds kDrainPoll{20};

// The registration (the compile and the session's set-up), a task of its
// own so that the run's stop can cancel it; its result is left in `out`.
asio::awaitable<void> register_model(oskavel_rt_core::SessionOptions options,
                                     std::filesystem::path model_path,
                                     std::shared_ptr<std::optional<Opened>> out) {
  std::vector<oskavel_compiler::ModelSource> models;
  models.push_back(oskavel_compiler::ModelSource::from_path(std::move(model_path)));
  auto registering = Runtime::register_session(options, std::move(models));
  out->emplace(co_await std::move(registering));
}

// The registration, its waits cancelled once the run's stop is requested:
// the registration's compile is then stopped (its compiler killed) and its
// devices go back. `opened` stays empty when stopped.
asio::awaitable<void> open_session(oskavel_rt_core::SessionOptions options,
                                   std::filesystem::path model_path, std::stop_token stop,
                                   std::optional<Opened>& opened) {
  if (stop.stop_requested()) co_return;
  // The awaiting coroutine's executor runs one handler at a time (the
  // caller's strand): the signal is emitted there.
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto signal = std::make_shared<asio::cancellation_signal>();
  std::stop_callback on_stop(stop, [executor, signal] {
    asio::post(executor, [signal] { signal->emit(asio::cancellation_type::terminal); });
  });
  auto out = std::make_shared<std::optional<Opened>>();
  try {
    auto registering =
        asio::co_spawn(executor, register_model(std::move(options), std::move(model_path), out),
                       asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable));
    co_await std::move(registering);
    opened = std::move(*out);
  } catch (const std::system_error& e) {
    if (e.code() != asio::error::operation_aborted) throw;
  }
}

// The submitting task: takes works, generates their inputs and queues them
// until the work channel closes or the run asks it to stop. The submitter
// goes when it ends, so the session answers what was queued and then ends.
asio::awaitable<void> submit_batches(oskavel_rt_core::session::BasicSubmitter submitter,
                                     std::shared_ptr<BenchStats> stats,
                                     Receiver<WorkMessage> work_rx,
                                     std::shared_ptr<InFlight> in_flight,
                                     std::vector<std::uint64_t> sizes, RunControl control,
                                     std::shared_ptr<std::atomic<bool>> stop, SubmitDoneHold done) {
  SubmitRun run(std::move(stats), std::move(in_flight), std::move(sizes), control, std::move(stop));
  try {
    run.start();
    for (;;) {
      if (run.stopping()) break;
      auto receiving = work_rx.async_recv();
      auto works = co_await std::move(receiving);
      if (!works || run.stop_asked()) break;
      auto request = run.begin(*works);
      auto submitting =
          submitter.submit_encoded(std::move(request.inputs), std::move(request.context));
      auto submitted = co_await std::move(submitting);
      if (!submitted) {
        run.failed(submitted.error());
        break;
      }
    }
  } catch (const npu_utils::InvariantViolation& e) {
    run.stopped(e);
  }
  SubmitOutcome outcome = run.take();
  { auto gone = std::move(submitter); }
  work_rx.reset();
  done->outcome = std::move(outcome);
}

}  // namespace

asio::awaitable<StatsResult> run_latency_benchmark(ModelBenchConfig config, BenchWorkload workload,
                                                   RunControl control) {
  auto prepared = prepare_load(config, workload);
  if (!prepared) co_return std::unexpected(prepared.error());
  auto setup = prepare(config, control.stop);
  if (!setup && abandoned(control)) co_return npu_utils::fail(kCancelled);
  if (!setup) co_return std::unexpected(setup.error());
  Runtime runtime = setup->runtime;
  std::optional<Opened> registered;
  co_await open_session(std::move(setup->options), config.model_path, control.stop, registered);
  if (!registered || !*registered) {
    co_await shut_down_runtime(std::move(runtime));
    co_return std::unexpected(registration_error(registered).error());
  }
  Opened& opened = *registered;
  auto sizes = input_sizes(*opened);
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto runner = oskavel_rt_core::session::Runner::create(std::move(*opened), 0, executor);
  std::shared_ptr<BenchStats> stats = std::move(prepared->stats);
  if (control.progress) control.progress->set_total(stats->batched_query_num());
  LoadgenThread thread = Loadgen::start(std::move(prepared->parts.loadgen));
  Receiver<WorkMessage> work_rx = std::move(prepared->parts.work_rx);
  npu_utils::Result<void> outcome;
  // An invariant stop ends the run as everything else does, then goes on.
  std::optional<npu_utils::InvariantViolation> stopped;
  std::optional<LatencyRun> run;
  try {
    run.emplace(*stats, std::move(sizes), control, std::move(prepared->parts.completion_tx),
                may_hold_completions(config));
    run->start();
    while (run->more()) {
      if (abandoned(control)) {
        outcome = run->cancel();
        break;
      }
      auto receiving = work_rx.async_recv();
      auto works = co_await std::move(receiving);
      if (!works) break;
      auto running = runner->run(run->begin(std::move(*works)));
      auto result = co_await std::move(running);
      outcome = run->end(std::move(result), work_rx);
      if (!outcome) break;
    }
    // The count reached, or the work channel closed.
    if (outcome) outcome = run->finish();
  } catch (const npu_utils::InvariantViolation& e) {
    stopped = e;
    outcome = npu_utils::fail(e.text());
  }
  // The generator learns that the run has ended from its channels' ends.
  run.reset();
  work_rx.reset();
  co_await finish_loadgen(std::move(thread), !outcome);
  auto closing = runner->close();
  const bool closed = co_await std::move(closing);
  if (!closed) OSK_WARN(kModelBenchTarget, "Runner shuts down abnormally");
  runner.reset();
  co_await shut_down_runtime(std::move(runtime));
  if (stopped) throw *stopped;
  if (!outcome) co_return std::unexpected(outcome.error());
  co_return stats;
}

asio::awaitable<StatsResult> run_throughput_benchmark(ModelBenchConfig config,
                                                      BenchWorkload workload, RunControl control) {
  auto setup = prepare(config, control.stop);
  if (!setup && abandoned(control)) co_return npu_utils::fail(kCancelled);
  if (!setup) co_return std::unexpected(setup.error());
  Runtime runtime = setup->runtime;
  auto prepared = prepare_load(config, workload);
  if (!prepared) {
    co_await shut_down_runtime(std::move(runtime));
    co_return std::unexpected(prepared.error());
  }
  std::optional<Opened> registered;
  co_await open_session(std::move(setup->options), config.model_path, control.stop, registered);
  if (!registered || !*registered) {
    co_await shut_down_runtime(std::move(runtime));
    co_return std::unexpected(registration_error(registered).error());
  }
  Opened& opened = *registered;
  auto sizes = input_sizes(*opened);
  auto [submitter, receiver] = oskavel_rt_core::session::make_queue(std::move(*opened), 0);
  std::shared_ptr<BenchStats> stats = std::move(prepared->stats);
  if (control.progress) control.progress->set_total(stats->batched_query_num());
  auto in_flight = std::make_shared<InFlight>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto done = std::make_shared<SubmitDone>();
  Sender<CompletionMessage> completion_tx = std::move(prepared->parts.completion_tx);
  LoadgenThread thread = Loadgen::start(std::move(prepared->parts.loadgen));
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  oskavel_rt_core::async_runtime::spawn_detached(
      executor,
      submit_batches(std::move(submitter), stats, std::move(prepared->parts.work_rx), in_flight,
                     std::move(sizes), control, stop, SubmitDoneHold(done)),
      "the benchmark's submitting task");

  npu_utils::Result<void> outcome;
  std::optional<npu_utils::InvariantViolation> stopped;
  // Completions that arrive together reach the load generator in one
  // message, and without pacing they wait for its end.
  ThroughputRun run(*stats, in_flight, control, completion_tx, may_hold_completions(config));
  try {
    while (run.more()) {
      if (abandoned(control)) {
        outcome = npu_utils::fail(kCancelled);
        break;
      }
      auto item = receiver.try_recv_raw();
      if (item.kind == oskavel_rt_core::session::RawRecvOutcome::Kind::TimedOut) {
        // Nothing more is ready: what was collected goes before the wait.
        if (auto r = run.offer(); !r) {
          outcome = std::unexpected(r.error());
          break;
        }
        auto receiving = receiver.recv_raw(std::nullopt);
        item = co_await std::move(receiving);
      }
      if (!run.take(std::move(item))) break;
    }
  } catch (const npu_utils::InvariantViolation& e) {
    stopped = e;
    outcome = npu_utils::fail(e.text());
  }
  run.finish(outcome);
  // No more works are taken; what is still queued is answered and reported
  // until the submitting task has ended and nothing is in flight.
  stop->store(true);
  if (!outcome) thread.stop();
  bool submitted = done->ended();
  for (;;) {
    if (!submitted) submitted = done->ended();
    if (submitted && in_flight->empty()) break;
    auto receiving = receiver.recv_raw(kDrainPoll);
    auto item = co_await std::move(receiving);
    if (item.kind == oskavel_rt_core::session::RawRecvOutcome::Kind::Ended) {
      if (!submitted) {
        auto ending = done->gate.acquire();
        co_await std::move(ending);
      }
      break;
    }
    run.drained(std::move(item));
  }
  completion_tx.reset();
  co_await finish_loadgen(std::move(thread), !outcome);
  auto closing = oskavel_rt_core::session::QueueReceiver::close(std::move(receiver));
  const bool closed = co_await std::move(closing);
  if (!closed) OSK_WARN(kModelBenchTarget, "Completion queue shuts down abnormally");
  co_await shut_down_runtime(std::move(runtime));
  co_return run.conclude(std::move(outcome), std::move(stopped), std::move(done->outcome),
                         std::move(stats));
}

asio::awaitable<npu_utils::Result<BenchReport>> run_model_bench(ModelBench bench,
                                                                RunControl control) {
  const ModelBenchConfig& config = bench.config;
  if (auto checked = check_batch_size(config); !checked) co_return std::unexpected(checked.error());
  if (!config.query_count)
    co_return npu_utils::fail(
        "the benchmark needs a query count: min_query_count must not be None");
  auto tracing = setup_bench_tracing(config);
  if (!tracing) co_return std::unexpected(tracing.error());
  StatsResult stats;
  if (bench.workload == BenchWorkload::Throughput) {
    stats = co_await run_throughput_benchmark(config, bench.workload, control);
  } else {
    stats = co_await run_latency_benchmark(config, bench.workload, control);
  }
  // The trace is completed (its closing bracket written) whatever the outcome.
  if (*tracing) {
    auto releasing = off_the_workers([&tracing] { tracing->reset(); });
    co_await std::move(releasing);
  }
  if (!stats) co_return std::unexpected(stats.error());
  co_return BenchReport::make(std::move(*stats));
}

}  // namespace oskavel_bench
