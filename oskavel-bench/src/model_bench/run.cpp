// The two workload runs and the run of a `ModelBench`: the coroutines that
// sequence their waits. What happens between the waits is in run_steps.cpp
// (both runs' steps), latency_steps.cpp and throughput_steps.cpp; the waits
// here are of as few distinct types as the runs allow.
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
#include "oskavel-bench/src/model_bench/tracing.h"
#include "oskavel-rt-core/src/async_runtime/async_runtime.h"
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

template <typename Value>
Opened opened_from(std::expected<Value, oskavel_rt_core::RuntimeErrorKind> r) {
  return TRY(std::move(r));
}

// The registration (the compile and the session's set-up) and, for a run
// through a runner, the runner's creation: a task of its own so that the
// run's stop can cancel it; its result is left in `out`.
asio::awaitable<void> register_model(oskavel_rt_core::SessionOptions options,
                                     std::filesystem::path model_path, bool with_runner,
                                     std::shared_ptr<std::optional<Opened>> out) {
  auto model = oskavel_compiler::ModelSource::from_path(std::move(model_path));
  if (with_runner) {
    auto creating = oskavel_rt_core::session::register_and_create_runner(std::move(model), options);
    out->emplace(opened_from(co_await std::move(creating)));
    co_return;
  }
  std::vector<oskavel_compiler::ModelSource> models;
  models.push_back(std::move(model));
  auto registering = Runtime::register_session(options, std::move(models));
  out->emplace(opened_from(co_await std::move(registering)));
}

// The registration, its waits cancelled once the run's stop is requested:
// the registration's compile is then stopped (its compiler killed) and its
// devices go back. `out` stays empty when stopped.
asio::awaitable<void> open_session(oskavel_rt_core::SessionOptions options,
                                   std::filesystem::path model_path, bool with_runner,
                                   std::stop_token stop,
                                   std::shared_ptr<std::optional<Opened>> out) {
  if (stop.stop_requested()) co_return;
  // The awaiting coroutine's executor runs one handler at a time (the
  // caller's strand): the signal is emitted there.
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto signal = std::make_shared<asio::cancellation_signal>();
  std::stop_callback on_stop(stop, [executor, signal] {
    asio::post(executor, [signal] { signal->emit(asio::cancellation_type::terminal); });
  });
  try {
    auto registering = asio::co_spawn(
        executor, register_model(std::move(options), std::move(model_path), with_runner, out),
        asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable));
    co_await std::move(registering);
  } catch (const std::system_error& e) {
    if (e.code() != asio::error::operation_aborted) throw;
  }
}

// The submitting task: takes works, generates their inputs and queues them
// until the work channel closes or the run asks it to stop.
asio::awaitable<void> submit_batches(std::unique_ptr<SubmitRun> run) {
  try {
    run->start();
    for (;;) {
      if (run->stopping()) break;
      auto next = run->take_queued();
      if (next == NextWorks::Wait) {
        auto receiving = run->work_rx().async_recv();
        auto received = co_await std::move(receiving);
        next = run->take(std::move(received));
      }
      if (next == NextWorks::End || run->stop_asked()) break;
      auto request = run->begin();
      auto submitting =
          run->submitter().submit_encoded(std::move(request.inputs), std::move(request.context));
      auto submitted = co_await std::move(submitting);
      if (!submitted) {
        run->failed(submitted.error());
        break;
      }
    }
  } catch (const npu_utils::InvariantViolation& e) {
    run->stopped(e);
  }
  run->finish();
}

}  // namespace

asio::awaitable<StatsResult> run_latency_benchmark(ModelBenchConfig config, BenchWorkload workload,
                                                   RunControl control) {
  std::unique_ptr<LatencyRun> run = CO_TRY(LatencyRun::prepare(config, workload, control));
  co_await open_session(run->take_options(), config.model_path, true, control.stop,
                        run->registration());
  if (!run->opened()) {
    co_await shut_down_runtime(run->runtime());
    co_return std::unexpected(run->registration_error());
  }
  run->start();
  npu_utils::Result<void> outcome;
  // An invariant stop ends the run as everything else does, then goes on.
  std::optional<npu_utils::InvariantViolation> stopped;
  try {
    run->start_phase();
    while (run->more()) {
      if (abandoned(control)) {
        outcome = run->cancel();
        break;
      }
      auto next = run->take_queued();
      if (next == NextWorks::Wait) {
        auto receiving = run->work_rx().async_recv();
        auto received = co_await std::move(receiving);
        next = run->take(std::move(received));
      }
      if (next == NextWorks::End) break;
      auto running = run->runner().run(run->begin());
      auto result = co_await std::move(running);
      outcome = run->end(std::move(result));
      if (!outcome) break;
    }
    // The count reached, or the work channel closed.
    if (outcome) outcome = run->finish();
  } catch (const npu_utils::InvariantViolation& e) {
    stopped = e;
    outcome = npu_utils::fail(e.text());
  }
  run->close_channels();
  co_await finish_loadgen(run->take_thread(), !outcome);
  auto closing = run->runner().close();
  const bool closed = co_await std::move(closing);
  if (!closed) OSK_WARN(kModelBenchTarget, "Runner shuts down abnormally");
  run->drop_runner();
  co_await shut_down_runtime(run->runtime());
  co_return run->result(std::move(outcome), std::move(stopped));
}

asio::awaitable<StatsResult> run_throughput_benchmark(ModelBenchConfig config,
                                                      BenchWorkload workload, RunControl control) {
  std::unique_ptr<ThroughputRun> run = CO_TRY(ThroughputRun::prepare(config, workload, control));
  if (auto failed = run->load_error()) {
    co_await shut_down_runtime(run->runtime());
    co_return std::unexpected(std::move(*failed));
  }
  co_await open_session(run->take_options(), config.model_path, false, control.stop,
                        run->registration());
  if (!run->opened()) {
    co_await shut_down_runtime(run->runtime());
    co_return std::unexpected(run->registration_error());
  }
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  oskavel_rt_core::async_runtime::spawn_detached(executor, submit_batches(run->start()),
                                                 "the benchmark's submitting task");
  npu_utils::Result<void> outcome;
  std::optional<npu_utils::InvariantViolation> stopped;
  using Kind = oskavel_rt_core::session::RawRecvOutcome::Kind;
  try {
    while (run->more()) {
      if (abandoned(control)) {
        outcome = npu_utils::fail(kCancelled);
        break;
      }
      auto item = run->receiver().try_recv_raw();
      if (item.kind == Kind::TimedOut) {
        // Nothing more is ready: what was collected goes before the wait.
        if (auto r = run->offer(); !r) {
          outcome = std::unexpected(r.error());
          break;
        }
        auto receiving = run->receiver().recv_raw(std::nullopt);
        item = co_await std::move(receiving);
      }
      if (!run->take(std::move(item))) break;
    }
  } catch (const npu_utils::InvariantViolation& e) {
    stopped = e;
    outcome = npu_utils::fail(e.text());
  }
  run->finish(outcome);
  bool submitted = run->submitted();
  for (;;) {
    if (!submitted) submitted = run->submitted();
    if (submitted && run->nothing_in_flight()) break;
    auto receiving = run->receiver().recv_raw(kDrainPoll);
    auto item = co_await std::move(receiving);
    if (item.kind == Kind::Ended) {
      if (!submitted) {
        auto ending = run->submit_end();
        co_await std::move(ending);
      }
      break;
    }
    run->drained(std::move(item));
  }
  run->drop_completions();
  co_await finish_loadgen(run->take_thread(), !outcome);
  auto closing = oskavel_rt_core::session::QueueReceiver::close(run->take_receiver());
  const bool closed = co_await std::move(closing);
  if (!closed) OSK_WARN(kModelBenchTarget, "Completion queue shuts down abnormally");
  co_await shut_down_runtime(run->runtime());
  co_return run->conclude(std::move(outcome), std::move(stopped));
}

asio::awaitable<npu_utils::Result<BenchReport>> run_model_bench(ModelBench bench,
                                                                RunControl control) {
  const ModelBenchConfig& config = bench.config;
  if (auto checked = check_batch_size(config); !checked) co_return std::unexpected(checked.error());
  if (!config.query_count)
    co_return npu_utils::fail(
        "the benchmark needs a query count: min_query_count must not be None");
  BenchTracing tracing = CO_TRY(setup_bench_tracing(config));
  StatsResult stats;
  if (bench.workload == BenchWorkload::Throughput) {
    stats = co_await run_throughput_benchmark(config, bench.workload, control);
  } else {
    stats = co_await run_latency_benchmark(config, bench.workload, control);
  }
  // The trace is completed (its closing bracket written) whatever the outcome.
  npu_utils::Result<void> traced;
  if (tracing.guard) {
    auto releasing = off_the_workers([&tracing, &traced] { traced = tracing.finish(); });
    co_await std::move(releasing);
  }
  std::shared_ptr<BenchStats> measured = CO_TRY(std::move(stats));
  CO_TRY(std::move(traced));
  co_return BenchReport::make(std::move(measured));
}

}  // namespace oskavel_bench
