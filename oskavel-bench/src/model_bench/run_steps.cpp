// The workload runs' steps between their waits.
#include "oskavel-bench/src/model_bench/run_steps.h"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "npu-utils/src/printed.h"
#include "oskavel-bench/src/verifier/verifier.h"
#include "oskavel-rt-core/src/async_runtime/async_runtime.h"
#include "oskavel-rt-core/src/session/context.h"
#include "oskavel-rt-core/src/session/session_parts.h"
#include "oskavel-telemetry/src/tracing.h"

namespace oskavel_bench::run_steps {
namespace {

using oskavel_rt_core::session::RawRecvOutcome;
using oskavel_rt_core::session::RecvOutcome;

// Room for the batch records up front, so that none grows while a run of a
// usual size is timed; a huge count reserves a bounded part and grows.
std::size_t reserved(std::uint64_t batches) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(batches, 1u << 20));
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

// A received outcome with its context read as a batch key, as the queue's
// typed receive gives it.
RecvOutcome<BatchKey> decode(RawRecvOutcome raw) {
  RecvOutcome<BatchKey> out;
  out.kind = static_cast<RecvOutcome<BatchKey>::Kind>(raw.kind);
  out.outputs = std::move(raw.outputs);
  out.error = std::move(raw.error);
  if (raw.context) {
    out.context = oskavel_rt_core::session::ContextCodec<BatchKey>::decode(raw.context->bytes());
    if (!out.context && raw.kind == RawRecvOutcome::Kind::Outputs)
      npu_utils::invariant_failed("a context too short for its type");
  }
  return out;
}

}  // namespace

bool abandoned(const RunControl& control) {
  return control.stop.stop_requested();
}

npu_utils::Result<Prepared> prepare_load(const ModelBenchConfig& config, BenchWorkload workload) {
  const ExperimentConfig experiment = config.experiment_config();
  const WorkloadConfig pacing = TRY(config.workload_config());
  Prepared p{Loadgen::create(experiment, pacing, std::nullopt, config.batch_size.value_or(1)),
             std::make_shared<BenchStats>(workload, config)};
  return p;
}

std::vector<std::uint64_t> input_sizes(const oskavel_rt_core::RegisteredSession& session) {
  std::vector<std::uint64_t> sizes;
  for (const auto* desc : oskavel_rt_core::session::model_metadata_at(session, 0).inputs()) {
    if (desc == nullptr) npu_utils::invariant_failed("no entry found for key");
    sizes.push_back(desc->size());
  }
  return sizes;
}

npu_utils::Result<void> registration_error(const std::optional<Opened>& registered) {
  if (!registered) return npu_utils::fail(kCancelled);
  return npu_utils::fail(registered->error().to_string());
}

bool may_hold_completions(const ModelBenchConfig& config) {
  const auto pacing = config.workload_config();
  return pacing && std::holds_alternative<NoLimit>(*pacing);
}

// --- Completions ---

void Completions::add(const BatchKey& key, bool ok) {
  for (std::uint64_t id : key) held_.push_back({id, ok});
  if (!ok) failed_ = true;
}

void Completions::add(const WorkMessage& works, bool ok) {
  for (const Work& w : works) held_.push_back({w.id, ok});
  if (!ok) failed_ = true;
}

npu_utils::Result<void> Completions::offer(bool generator_gone) {
  if (hold_ && !failed_ && held_.size() < kMostHeld && !generator_gone) return {};
  return send();
}

npu_utils::Result<void> Completions::send() {
  failed_ = false;
  if (held_.empty()) return {};
  if (!tx_.try_send(std::exchange(held_, {}))) return npu_utils::fail(kSendClosed);
  return {};
}

// --- LatencyRun ---

LatencyRun::LatencyRun(BenchStats& stats, std::vector<std::uint64_t> sizes,
                       const RunControl& control, Sender<CompletionMessage> completion_tx,
                       bool hold)
    : stats_(stats),
      sizes_(std::move(sizes)),
      control_(control),
      completion_tx_(std::move(completion_tx)),
      completions_(completion_tx_, hold),
      batches_(stats.batched_query_num()) {
  starts_.reserve(reserved(batches_));
  ends_.reserve(reserved(batches_));
}

void LatencyRun::start() {
  stats_.start_inference_phase();
}

npu_utils::Result<void> LatencyRun::cancel() {
  (void)completions_.send();
  return npu_utils::fail(kCancelled);
}

std::vector<oskavel_rt_core::npu::HostBuffer> LatencyRun::begin(WorkMessage works) {
  works_ = std::move(works);
  check_batch(works_, stats_.batch_size());
  const Instant t0 = Clock::now();
  batch_.emplace(works_, sizes_, control_.input_shortfall);
  stats_.add_wasted_time(between(t0, Clock::now()));
  starts_.push_back(Clock::now());
  return batch_->take_inputs();
}

npu_utils::Result<void> LatencyRun::end(
    oskavel_rt_core::session::RunResult outcome,
    const oskavel_rt_core::channel::Receiver<WorkMessage>& work_rx) {
  const Instant t1 = Clock::now();
  ends_.push_back(t1);
  GeneratedBatch batch = std::move(*batch_);
  batch_.reset();
  const bool ok = verify(std::move(batch), std::move(outcome));
  if (!ok) ++failed_;
  stats_.add_wasted_time(between(t1, Clock::now()));
  completions_.add(works_, ok);
  if (auto reported = completions_.offer(work_rx.sender_count() == 0); !reported)
    return std::unexpected(reported.error());
  if (control_.progress) {
    BatchKey key;
    key.reserve(works_.size());
    for (const Work& w : works_) key.push_back(w.id);
    control_.progress->tick(key);
  }
  return {};
}

npu_utils::Result<void> LatencyRun::finish() {
  // The generator waits for these before it ends normally; one that has
  // ended already makes a short run, reported below with both counts.
  if (auto reported = completions_.send(); !reported && ends_.size() >= batches_)
    return std::unexpected(reported.error());
  stats_.end_inference_phase();
  if (auto whole = check_count(stats_, ends_.size()); !whole) return std::unexpected(whole.error());
  OSK_INFO(kModelBenchTarget, "the benchmark has been completed");
  note_failed_batches(failed_, batches_);
  stats_.record_elapsed_times_in_order(starts_, ends_);
  return {};
}

// --- InFlight ---

void InFlight::put(BatchKey key, GeneratedBatch batch) {
  auto record = std::make_unique<GeneratedBatch>(std::move(batch));
  std::lock_guard lock(mutex_);
  batches_.insert_or_assign(std::move(key), std::move(record));
}

bool InFlight::empty() {
  std::lock_guard lock(mutex_);
  return batches_.empty();
}

std::unique_ptr<GeneratedBatch> InFlight::take(const BatchKey& key) {
  std::lock_guard lock(mutex_);
  auto it = batches_.find(key);
  if (it == batches_.end()) return nullptr;
  auto b = std::move(it->second);
  batches_.erase(it);
  return b;
}

// --- SubmitRun ---

SubmitRun::SubmitRun(std::shared_ptr<BenchStats> stats, std::shared_ptr<InFlight> in_flight,
                     std::vector<std::uint64_t> sizes, const RunControl& control,
                     std::shared_ptr<std::atomic<bool>> stop)
    : stats_(std::move(stats)),
      in_flight_(std::move(in_flight)),
      sizes_(std::move(sizes)),
      control_(control),
      stop_(std::move(stop)) {}

void SubmitRun::start() {
  stats_->start_inference_phase();
  outcome_.result->reserve(reserved(stats_->batched_query_num()));
}

bool SubmitRun::stopping() const {
  return stop_->load() || abandoned(control_);
}

SubmitRun::Request SubmitRun::begin(const WorkMessage& works) {
  check_batch(works, stats_->batch_size());
  const Instant t0 = Clock::now();
  GeneratedBatch batch(works, sizes_, control_.input_shortfall);
  stats_->add_wasted_time(between(t0, Clock::now()));
  // The start record's key serves the records below (nothing is added to
  // the records before the next batch).
  outcome_.result->emplace_back(batch.ids(), Clock::now());
  const BatchKey& key = outcome_.result->back().first;
  Request request{batch.take_inputs(),
                  oskavel_rt_core::session::ContextCodec<BatchKey>::encode(key)};
  in_flight_->put(key, std::move(batch));
  return request;
}

void SubmitRun::failed(const oskavel_rt_core::RuntimeErrorKind& error) {
  in_flight_->take(outcome_.result->back().first);
  OSK_ERROR(kModelBenchTarget, "failed to run the benchmark: {}", npu_utils::debug(error));
  outcome_.result = npu_utils::fail(error.to_string());
}

void SubmitRun::stopped(const npu_utils::InvariantViolation& e) {
  outcome_.stopped = e;
  outcome_.result = npu_utils::fail(e.text());
}

SubmitOutcome SubmitRun::take() {
  stats_.reset();
  return std::move(outcome_);
}

// --- ThroughputRun ---

ThroughputRun::ThroughputRun(BenchStats& stats, std::shared_ptr<InFlight> in_flight,
                             const RunControl& control,
                             const Sender<CompletionMessage>& completion_tx, bool hold)
    : stats_(stats),
      in_flight_(std::move(in_flight)),
      control_(control),
      completion_tx_(completion_tx),
      completions_(completion_tx, hold),
      batches_(stats.batched_query_num()) {
  ends_.reserve(reserved(batches_));
}

npu_utils::Result<void> ThroughputRun::offer() {
  return completions_.offer(completion_tx_.receiver_count() == 0);
}

bool ThroughputRun::take(RawRecvOutcome raw) {
  auto item = decode(std::move(raw));
  using Kind = RecvOutcome<BatchKey>::Kind;
  if (item.kind != Kind::Outputs) {
    if (item.kind == Kind::Failed && item.error)
      OSK_ERROR(kModelBenchTarget, "failed to run the benchmark: {}",
                npu_utils::debug(*item.error));
    return false;
  }
  const BatchKey& key = *item.context;
  ends_.emplace_back(key, Clock::now());
  const Instant t = Clock::now();
  auto batch = in_flight_->take(key);
  if (!batch) npu_utils::invariant_failed("a completion of a batch that is not in flight");
  const bool ok = verify(std::move(*batch), std::move(item.outputs));
  stats_.add_wasted_time(between(t, Clock::now()));
  completions_.add(key, ok);
  if (control_.progress) control_.progress->tick(key);
  return true;
}

void ThroughputRun::finish(npu_utils::Result<void>& outcome) {
  // A generator that has ended already makes a short run, reported below
  // with both counts.
  if (auto r = completions_.send(); !r && outcome && ends_.size() >= batches_)
    outcome = std::unexpected(r.error());
  stats_.end_inference_phase();
}

void ThroughputRun::drained(RawRecvOutcome raw) {
  auto item = decode(std::move(raw));
  if (item.kind != RecvOutcome<BatchKey>::Kind::Outputs || !item.context) return;
  if (auto batch = in_flight_->take(*item.context))
    (void)report_completion(completion_tx_, *item.context, true);
}

StatsResult ThroughputRun::conclude(npu_utils::Result<void> outcome,
                                    std::optional<npu_utils::InvariantViolation> stopped,
                                    std::optional<SubmitOutcome> submitted,
                                    std::shared_ptr<BenchStats> stats) {
  if (stopped) throw *stopped;
  if (!outcome) return std::unexpected(outcome.error());
  if (!submitted) return npu_utils::fail("the submitting task has gone");
  if (submitted->stopped) throw *submitted->stopped;
  // A short run names both counts, whatever cut it short.
  if (auto whole = check_count(*stats, ends_.size()); !whole) return std::unexpected(whole.error());
  if (!submitted->result) return std::unexpected(submitted->result.error());
  OSK_INFO(kModelBenchTarget, "the benchmark has been completed");
  if (stats.use_count() != 1)
    npu_utils::invariant_failed("BenchStats should be not shared at this point");
  stats->record_elapsed_times(std::move(*submitted->result), ends_);
  return stats;
}

bool SubmitDone::ended() {
  return gate.try_acquire() == oskavel_rt_core::channel::AsyncSemaphore::TryAcquire::Closed;
}

// --- the shared waits ---

asio::awaitable<void> finish_loadgen(LoadgenThread thread, bool stop) {
  if (stop) thread.stop();
  std::optional<npu_utils::Result<std::string>> summary;
  auto joining = off_the_workers([&thread, &summary] { summary.emplace(thread.join()); });
  co_await std::move(joining);
  log_summary(std::move(*summary));
}

asio::awaitable<void> shut_down_runtime(oskavel_rt_core::Runtime runtime) {
  auto shutting = runtime.shutdown();
  const bool ok = co_await std::move(shutting);
  if (!ok) OSK_WARN(kModelBenchTarget, "Runtime shuts down abnormally");
}

}  // namespace oskavel_bench::run_steps

namespace oskavel_bench {

asio::awaitable<void> off_the_workers(std::move_only_function<void()> f) {
  auto* rt = oskavel_rt_core::async_runtime::AsyncRuntime::current();
  if (rt == nullptr) {
    f();
    co_return;
  }
  auto running = rt->spawn_blocking(std::move(f));
  co_await std::move(running);
}

}  // namespace oskavel_bench
