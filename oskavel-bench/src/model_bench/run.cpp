// The two workload runs and the run of a `ModelBench`.
#include "oskavel-bench/src/model_bench/run.h"

#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "npu-utils/src/invariant.h"
#include "npu-utils/src/printed.h"
#include "oskavel-bench/src/data_gen/generated_batch.h"
#include "oskavel-bench/src/loadgen/loadgen.h"
#include "oskavel-bench/src/model_bench/session_setup.h"
#include "oskavel-bench/src/model_bench/tracing.h"
#include "oskavel-bench/src/verifier/verifier.h"
#include "oskavel-rt-core/src/async_runtime/async_runtime.h"
#include "oskavel-rt-core/src/errors.h"
#include "oskavel-rt-core/src/runtime/registered_session.h"
#include "oskavel-rt-core/src/session/receiver.h"
#include "oskavel-rt-core/src/session/runner.h"
#include "oskavel-rt-core/src/session/session_parts.h"
#include "oskavel-rt-core/src/session/submitter.h"
#include "oskavel-telemetry/src/tracing.h"

namespace oskavel_bench {
namespace {

using oskavel_rt_core::RegisteredSession;
using oskavel_rt_core::Runtime;
using oskavel_rt_core::RuntimeErrorKind;
using oskavel_rt_core::channel::Receiver;
using oskavel_rt_core::channel::Sender;
using BatchInstants = std::vector<std::pair<BatchKey, Instant>>;
using StatsResult = npu_utils::Result<std::shared_ptr<BenchStats>>;

// How often the throughput run's tail looks whether the submitting task has
// ended while no completion arrives.
constexpr std::chrono::milliseconds kDrainPoll{20};

// Room for the batch records up front, so that none grows while a run of a
// usual size is timed; a huge count reserves a bounded part and grows.
std::size_t reserved(std::uint64_t batches) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(batches, 1u << 20));
}

bool abandoned(const RunControl& control) {
  return control.stop.stop_requested();
}

// One completion message for the batch, every id with the same flag.
npu_utils::Result<void> report_completion(const Sender<CompletionMessage>& tx, const BatchKey& key,
                                          bool success) {
  CompletionMessage message;
  message.reserve(key.size());
  for (std::uint64_t id : key) message.push_back({id, success});
  if (!tx.try_send(std::move(message))) return npu_utils::fail(kSendClosed);
  return {};
}

void check_batch(const WorkMessage& works, std::uint64_t batch_size) {
  if (works.size() != batch_size)
    npu_utils::equality_failed(fmt::format("{}", works.size()), fmt::format("{}", batch_size));
}

std::vector<std::uint64_t> input_sizes(const oskavel_compiler::ModelMetadata& metadata) {
  std::vector<std::uint64_t> sizes;
  for (const auto* desc : metadata.inputs()) {
    if (desc == nullptr) npu_utils::invariant_failed("no entry found for key");
    sizes.push_back(desc->size());
  }
  return sizes;
}

// What every run prepares before its session: the load generator's ends,
// the generator itself and the statistics.
struct Prepared {
  LoadgenParts parts;
  std::shared_ptr<BenchStats> stats;
};

npu_utils::Result<Prepared> prepare_load(const ModelBenchConfig& config, BenchWorkload workload) {
  const ExperimentConfig experiment = config.experiment_config();
  const WorkloadConfig pacing = TRY(config.workload_config());
  Prepared p{Loadgen::create(experiment, pacing, std::nullopt, config.batch_size.value_or(1)),
             std::make_shared<BenchStats>(workload, config)};
  return p;
}

npu_utils::Result<void> check_count(const BenchStats& stats, std::size_t ends) {
  if (ends < stats.batched_query_num())
    return npu_utils::fail("the benchmark ended after {} of {} batches", ends,
                           stats.batched_query_num());
  return {};
}

void note_failed_batches(std::uint64_t failed, std::uint64_t batches) {
  if (failed > 0) OSK_ERROR(kModelBenchTarget, "{} of {} batches failed", failed, batches);
}

void log_summary(npu_utils::Result<std::string> summary) {
  if (summary) {
    OSK_INFO(kModelBenchTarget, "{}", *summary);
  } else {
    OSK_INFO(kModelBenchTarget, "the load generator ended: {}", summary.error().to_string());
  }
}

// Ends the load generator: the run's channel ends go (and a stop is asked
// when the run did not end normally), the thread is joined on the blocking
// pool and its summary logged.
asio::awaitable<void> finish_loadgen(LoadgenThread thread, bool stop) {
  if (stop) thread.stop();
  auto* rt = oskavel_rt_core::async_runtime::AsyncRuntime::current();
  auto join = [&thread] { return thread.join(); };
  if (rt == nullptr) {
    log_summary(join());
    co_return;
  }
  auto summary = co_await rt->spawn_blocking(join);
  log_summary(std::move(summary));
}

asio::awaitable<void> shut_down_runtime(Runtime runtime) {
  const bool ok = co_await runtime.shutdown();
  if (!ok) OSK_WARN(kModelBenchTarget, "Runtime shuts down abnormally");
}

using Opened = std::expected<RegisteredSession, RuntimeErrorKind>;

asio::awaitable<std::optional<Opened>> register_model(oskavel_rt_core::SessionOptions options,
                                                      std::filesystem::path model_path) {
  std::vector<oskavel_compiler::ModelSource> models;
  models.push_back(oskavel_compiler::ModelSource::from_path(std::move(model_path)));
  co_return co_await Runtime::register_session(options, std::move(models));
}

// The registration (the compile and the session's set-up), its waits
// cancelled once the run's stop is requested: the registration's compile is
// then stopped (its compiler killed) and its devices go back. Nothing when
// stopped.
asio::awaitable<std::optional<Opened>> open_session(oskavel_rt_core::SessionOptions options,
                                                    std::filesystem::path model_path,
                                                    std::stop_token stop) {
  if (stop.stop_requested()) co_return std::nullopt;
  // The awaiting coroutine's executor runs one handler at a time (the
  // caller's strand): the signal is emitted there.
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto signal = std::make_shared<asio::cancellation_signal>();
  std::stop_callback on_stop(stop, [executor, signal] {
    asio::post(executor, [signal] { signal->emit(asio::cancellation_type::terminal); });
  });
  try {
    auto registering =
        asio::co_spawn(executor, register_model(std::move(options), std::move(model_path)),
                       asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable));
    co_return co_await std::move(registering);
  } catch (const std::system_error& e) {
    if (e.code() != asio::error::operation_aborted) throw;
  }
  co_return std::nullopt;
}

// Whether a run may hold completions back from the load generator (see
// `Completions`).
bool may_hold_completions(const ModelBenchConfig& config) {
  const auto pacing = config.workload_config();
  return pacing && std::holds_alternative<NoLimit>(*pacing);
}

// Completions on their way to the load generator, sent together: one wake
// of its thread for many batches. With `hold` they wait while the generator
// needs none of them: without pacing it reads them only for the stop on a
// failure (a failure goes at the next offer) and for its end.
class Completions {
 public:
  Completions(const Sender<CompletionMessage>& tx, bool hold) : tx_(tx), hold_(hold) {}

  void add(const BatchKey& key, bool ok) {
    for (std::uint64_t id : key) held_.push_back({id, ok});
    if (!ok) failed_ = true;
  }
  void add(const WorkMessage& works, bool ok) {
    for (const Work& w : works) held_.push_back({w.id, ok});
    if (!ok) failed_ = true;
  }
  // Sends what is held unless it may wait: it may not once a batch failed,
  // once many are held, or once the generator has gone (the send then fails
  // as a run's send to it always has).
  npu_utils::Result<void> offer(bool generator_gone) {
    if (hold_ && !failed_ && held_.size() < kMostHeld && !generator_gone) return {};
    return send();
  }
  npu_utils::Result<void> send() {
    failed_ = false;
    if (held_.empty()) return {};
    if (!tx_.try_send(std::exchange(held_, {}))) return npu_utils::fail(kSendClosed);
    return {};
  }

 private:
  static constexpr std::size_t kMostHeld = 4096;
  const Sender<CompletionMessage>& tx_;
  bool hold_;
  bool failed_ = false;
  CompletionMessage held_;
};

// The latency loop: one batch at a time until the count is reached or the
// work channel closes.
asio::awaitable<npu_utils::Result<void>> latency_loop(
    std::shared_ptr<oskavel_rt_core::session::Runner> runner, Receiver<WorkMessage> work_rx,
    Sender<CompletionMessage> completion_tx, std::shared_ptr<BenchStats> stats,
    std::vector<std::uint64_t> sizes, RunControl control, bool hold) {
  const std::uint64_t batches = stats->batched_query_num();
  // One batch at a time, so they end in the order they start: the instants
  // alone pair them, and the ids stay with the batch's works.
  std::vector<Instant> starts, ends;
  starts.reserve(reserved(batches));
  ends.reserve(reserved(batches));
  std::uint64_t failed = 0;
  Completions completions(completion_tx, hold);
  stats->start_inference_phase();
  while (ends.size() < batches) {
    if (abandoned(control)) {
      (void)completions.send();
      co_return npu_utils::fail(kCancelled);
    }
    auto works = co_await work_rx.async_recv();
    if (!works) break;
    check_batch(*works, stats->batch_size());
    const Instant t0 = Clock::now();
    GeneratedBatch batch(*works, sizes, control.input_shortfall);
    stats->add_wasted_time(between(t0, Clock::now()));
    starts.push_back(Clock::now());
    auto inputs = batch.take_inputs();
    auto outcome = co_await runner->run(std::move(inputs));
    const Instant t1 = Clock::now();
    ends.push_back(t1);
    const bool ok = verify(std::move(batch), std::move(outcome));
    if (!ok) ++failed;
    stats->add_wasted_time(between(t1, Clock::now()));
    completions.add(*works, ok);
    // The generator has gone when it no longer holds the work channel.
    if (auto reported = completions.offer(work_rx.sender_count() == 0); !reported)
      co_return std::unexpected(reported.error());
    if (control.progress) {
      BatchKey key;
      key.reserve(works->size());
      for (const Work& w : *works) key.push_back(w.id);
      control.progress->tick(key);
    }
  }
  // The generator waits for these before it ends normally; one that has
  // ended already makes a short run, reported below with both counts.
  if (auto reported = completions.send(); !reported && ends.size() >= batches)
    co_return std::unexpected(reported.error());
  stats->end_inference_phase();
  if (auto whole = check_count(*stats, ends.size()); !whole)
    co_return std::unexpected(whole.error());
  OSK_INFO(kModelBenchTarget, "the benchmark has been completed");
  note_failed_batches(failed, batches);
  stats->record_elapsed_times_in_order(starts, ends);
  co_return npu_utils::Result<void>{};
}

// Batches in flight, by key: their generated records, for the verifier.
struct InFlight {
  std::mutex mutex;
  // Guarded by mutex.
  std::unordered_map<BatchKey, std::unique_ptr<GeneratedBatch>, BatchKeyHash> batches;

  void put(BatchKey key, GeneratedBatch batch) {
    auto record = std::make_unique<GeneratedBatch>(std::move(batch));
    std::lock_guard lock(mutex);
    batches.insert_or_assign(std::move(key), std::move(record));
  }
  bool empty() {
    std::lock_guard lock(mutex);
    return batches.empty();
  }
  std::unique_ptr<GeneratedBatch> take(const BatchKey& key) {
    std::lock_guard lock(mutex);
    auto it = batches.find(key);
    if (it == batches.end()) return nullptr;
    auto b = std::move(it->second);
    batches.erase(it);
    return b;
  }
};

// The start records, an error, or the text of an invariant stop.
struct SubmitOutcome {
  npu_utils::Result<BatchInstants> result;
  std::optional<npu_utils::InvariantViolation> stopped;
};

// The submitting task: takes works, generates their inputs and queues them
// until the work channel closes or the run asks it to stop. The submitter
// goes when it ends, so the session answers what was queued and then ends.
asio::awaitable<void> submit_batches(oskavel_rt_core::session::BasicSubmitter submitter,
                                     std::shared_ptr<BenchStats> stats,
                                     Receiver<WorkMessage> work_rx,
                                     std::shared_ptr<InFlight> in_flight,
                                     std::vector<std::uint64_t> sizes, RunControl control,
                                     std::shared_ptr<std::atomic<bool>> stop,
                                     Sender<SubmitOutcome> done) {
  SubmitOutcome submit_outcome;
  npu_utils::Result<BatchInstants>& outcome = submit_outcome.result;
  try {
    stats->start_inference_phase();
    outcome->reserve(reserved(stats->batched_query_num()));
    for (;;) {
      if (stop->load() || abandoned(control)) break;
      auto works = co_await work_rx.async_recv();
      if (!works || stop->load()) break;
      check_batch(*works, stats->batch_size());
      const Instant t0 = Clock::now();
      GeneratedBatch batch(*works, sizes, control.input_shortfall);
      stats->add_wasted_time(between(t0, Clock::now()));
      // The start record's key serves the records below (nothing is added
      // to `outcome` before the next batch).
      outcome->emplace_back(batch.ids(), Clock::now());
      const BatchKey& key = outcome->back().first;
      auto inputs = batch.take_inputs();
      // Entered before the submission: the completion always finds it.
      in_flight->put(key, std::move(batch));
      auto submitted = co_await submitter.submit(std::move(inputs), key);
      if (!submitted) {
        in_flight->take(key);
        OSK_ERROR(kModelBenchTarget, "failed to run the benchmark: {}",
                  npu_utils::debug(submitted.error()));
        outcome = npu_utils::fail(submitted.error().to_string());
        break;
      }
    }
  } catch (const npu_utils::InvariantViolation& e) {
    submit_outcome.stopped = e;
    outcome = npu_utils::fail(e.text());
  }
  // The statistics are the run's alone once it has the outcome.
  stats.reset();
  { auto gone = std::move(submitter); }
  work_rx.reset();
  (void)done.try_send(std::move(submit_outcome));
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
  auto registered =
      co_await open_session(std::move(setup->options), config.model_path, control.stop);
  if (!registered || !*registered) {
    co_await shut_down_runtime(std::move(runtime));
    if (!registered) co_return npu_utils::fail(kCancelled);
    co_return npu_utils::fail(registered->error().to_string());
  }
  Opened& opened = *registered;
  const auto sizes = input_sizes(oskavel_rt_core::session::model_metadata_at(*opened, 0));
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto runner = oskavel_rt_core::session::Runner::create(std::move(*opened), 0, executor);
  std::shared_ptr<BenchStats> stats = std::move(prepared->stats);
  if (control.progress) control.progress->set_total(stats->batched_query_num());
  LoadgenThread thread = Loadgen::start(std::move(prepared->parts.loadgen));
  npu_utils::Result<void> outcome;
  // An invariant stop ends the run as everything else does, then goes on.
  std::optional<npu_utils::InvariantViolation> stopped;
  try {
    outcome = co_await latency_loop(runner, std::move(prepared->parts.work_rx),
                                    std::move(prepared->parts.completion_tx), stats, sizes, control,
                                    may_hold_completions(config));
  } catch (const npu_utils::InvariantViolation& e) {
    stopped = e;
    outcome = npu_utils::fail(e.text());
  }
  co_await finish_loadgen(std::move(thread), !outcome);
  const bool closed = co_await runner->close();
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
  auto registered =
      co_await open_session(std::move(setup->options), config.model_path, control.stop);
  if (!registered || !*registered) {
    co_await shut_down_runtime(std::move(runtime));
    if (!registered) co_return npu_utils::fail(kCancelled);
    co_return npu_utils::fail(registered->error().to_string());
  }
  Opened& opened = *registered;
  const auto sizes = input_sizes(oskavel_rt_core::session::model_metadata_at(*opened, 0));
  auto [submitter, receiver] = oskavel_rt_core::session::make_queue(std::move(*opened), 0);
  std::shared_ptr<BenchStats> stats = std::move(prepared->stats);
  const std::uint64_t batches = stats->batched_query_num();
  if (control.progress) control.progress->set_total(batches);
  auto in_flight = std::make_shared<InFlight>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto [done_tx, done_rx] = oskavel_rt_core::channel::unbounded<SubmitOutcome>();
  Sender<CompletionMessage> completion_tx = std::move(prepared->parts.completion_tx);
  LoadgenThread thread = Loadgen::start(std::move(prepared->parts.loadgen));
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor,
                 submit_batches(std::move(submitter), stats, std::move(prepared->parts.work_rx),
                                in_flight, sizes, control, stop, std::move(done_tx)),
                 asio::detached);

  BatchInstants ends;
  ends.reserve(reserved(batches));
  npu_utils::Result<void> outcome;
  std::optional<npu_utils::InvariantViolation> stopped;
  // Completions that arrive together reach the load generator in one
  // message, and without pacing they wait for its end.
  Completions completions(completion_tx, may_hold_completions(config));
  try {
    while (ends.size() < batches) {
      if (abandoned(control)) {
        outcome = npu_utils::fail(kCancelled);
        break;
      }
      using Kind = oskavel_rt_core::session::RecvOutcome<BatchKey>::Kind;
      auto item = receiver.try_recv<BatchKey>();
      if (item.kind == Kind::TimedOut) {
        // Nothing more is ready: what was collected goes before the wait
        // (the generator has gone when it no longer holds its end).
        if (auto r = completions.offer(completion_tx.receiver_count() == 0); !r) {
          outcome = std::unexpected(r.error());
          break;
        }
        item = co_await receiver.recv<BatchKey>();
      }
      if (item.kind != Kind::Outputs) {
        if (item.kind == Kind::Failed && item.error)
          OSK_ERROR(kModelBenchTarget, "failed to run the benchmark: {}",
                    npu_utils::debug(*item.error));
        break;
      }
      const BatchKey& key = *item.context;
      ends.emplace_back(key, Clock::now());
      const Instant t = Clock::now();
      auto batch = in_flight->take(key);
      if (!batch) npu_utils::invariant_failed("a completion of a batch that is not in flight");
      const bool ok = verify(std::move(*batch), std::move(item.outputs));
      stats->add_wasted_time(between(t, Clock::now()));
      completions.add(key, ok);
      if (control.progress) control.progress->tick(key);
    }
  } catch (const npu_utils::InvariantViolation& e) {
    stopped = e;
    outcome = npu_utils::fail(e.text());
  }
  // A generator that has ended already makes a short run, reported below
  // with both counts.
  if (auto r = completions.send(); !r && outcome && ends.size() >= batches)
    outcome = std::unexpected(r.error());
  stats->end_inference_phase();
  // No more works are taken; what is still queued is answered and reported
  // until the submitting task has ended and nothing is in flight.
  stop->store(true);
  if (!outcome) thread.stop();
  auto submitted = done_rx.try_recv();
  for (;;) {
    if (!submitted) submitted = done_rx.try_recv();
    if (submitted && in_flight->empty()) break;
    auto item = co_await receiver.recv_for<BatchKey>(kDrainPoll);
    using Kind = oskavel_rt_core::session::RecvOutcome<BatchKey>::Kind;
    if (item.kind == Kind::Ended) {
      if (!submitted) submitted = co_await done_rx.async_recv();
      break;
    }
    if (item.kind != Kind::Outputs || !item.context) continue;
    if (auto batch = in_flight->take(*item.context))
      (void)report_completion(completion_tx, *item.context, true);
  }
  completion_tx.reset();
  co_await finish_loadgen(std::move(thread), !outcome);
  const bool closed = co_await oskavel_rt_core::session::QueueReceiver::close(std::move(receiver));
  if (!closed) OSK_WARN(kModelBenchTarget, "Completion queue shuts down abnormally");
  co_await shut_down_runtime(std::move(runtime));
  if (stopped) throw *stopped;
  if (!outcome) co_return std::unexpected(outcome.error());
  if (!submitted) co_return npu_utils::fail("the submitting task has gone");
  if (submitted->stopped) throw *submitted->stopped;
  // A short run names both counts, whatever cut it short.
  if (auto whole = check_count(*stats, ends.size()); !whole)
    co_return std::unexpected(whole.error());
  if (!submitted->result) co_return std::unexpected(submitted->result.error());
  OSK_INFO(kModelBenchTarget, "the benchmark has been completed");
  if (stats.use_count() != 1)
    npu_utils::invariant_failed("BenchStats should be not shared at this point");
  stats->record_elapsed_times(std::move(*submitted->result), ends);
  co_return stats;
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
    auto* rt = oskavel_rt_core::async_runtime::AsyncRuntime::current();
    auto release = [&tracing] { tracing->reset(); };
    if (rt != nullptr) {
      co_await rt->spawn_blocking(release);
    } else {
      release();
    }
  }
  if (!stats) co_return std::unexpected(stats.error());
  co_return BenchReport::make(std::move(*stats));
}

}  // namespace oskavel_bench
