// The throughput run's steps between its waits, and its submitting task's.
#include "oskavel-bench/src/model_bench/run_steps.h"

#include <utility>

#include <fmt/format.h>

#include "npu-utils/src/printed.h"
#include "oskavel-bench/src/model_bench/run_checks.h"
#include "oskavel-bench/src/verifier/verifier.h"
#include "oskavel-rt-core/src/session/context.h"
#include "oskavel-rt-core/src/session/session_parts.h"
#include "oskavel-telemetry/src/tracing.h"

namespace oskavel_bench::run_steps {
namespace {

using oskavel_rt_core::session::RawRecvOutcome;
using oskavel_rt_core::session::RecvOutcome;

// One completion message for the batch, every id with the same flag.
npu_utils::Result<void> report_completion(const Sender<CompletionMessage>& tx,
                                          std::span<const std::uint64_t> ids, bool success) {
  CompletionMessage message;
  message.reserve(ids.size());
  for (std::uint64_t id : ids) message.push_back({id, success});
  if (!tx.try_send(std::move(message))) return npu_utils::fail(kSendClosed);
  return {};
}

// A request's context is its batch's first id: the batch in flight has the
// others. Eight bytes, which the queue's books of partial answers keep in
// place, where a whole key took an allocation a request.
using FirstId = std::uint64_t;

// A received outcome with its context read as a first id, as the queue's
// typed receive gives it.
RecvOutcome<FirstId> decode(RawRecvOutcome raw) {
  RecvOutcome<FirstId> out;
  out.kind = static_cast<RecvOutcome<FirstId>::Kind>(raw.kind);
  out.outputs = std::move(raw.outputs);
  out.error = std::move(raw.error);
  if (raw.context) {
    out.context = oskavel_rt_core::session::ContextCodec<FirstId>::decode(raw.context->bytes());
    if (!out.context && raw.kind == RawRecvOutcome::Kind::Outputs)
      npu_utils::invariant_failed("a context too short for its type");
  }
  return out;
}

}  // namespace

bool SubmitDone::ended() {
  return gate.try_acquire() == oskavel_rt_core::channel::AsyncSemaphore::TryAcquire::Closed;
}

// --- SubmitRun ---

SubmitRun::SubmitRun(oskavel_rt_core::session::BasicSubmitter submitter,
                     std::shared_ptr<BenchStats> stats,
                     oskavel_rt_core::channel::Receiver<WorkMessage> work_rx,
                     std::shared_ptr<InFlight> in_flight, BatchInputs inputs, RunControl control,
                     std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<SubmitDone> done)
    : submitter_(std::move(submitter)),
      stats_(std::move(stats)),
      work_rx_(std::move(work_rx)),
      in_flight_(std::move(in_flight)),
      inputs_(std::move(inputs)),
      control_(std::move(control)),
      stop_(std::move(stop)),
      done_(std::move(done)) {}

SubmitRun::~SubmitRun() {
  done_->gate.close();
}

void SubmitRun::start() {
  // Every batch's inputs before the phase, when they fit, as a loop that
  // queues its requests makes them first: the phase then has none of their
  // making, nor the clock reads that left it out.
  inputs_.make_ahead(stats_->batched_query_num());
  stats_->start_inference_phase();
}

bool SubmitRun::stopping() const {
  return stop_->load() || abandoned(control_);
}

SubmitRun::Request SubmitRun::begin() {
  check_batch(works_, stats_->batch_size());
  // Inputs made ahead took no time of the run's; others are generated now.
  const bool made = inputs_.ready();
  const Instant t0 = made ? Instant{} : Clock::now();
  auto inputs = inputs_.next();
  // The batch starts when its generation has ended.
  const Instant start = Clock::now();
  if (!made) wasted_ += elapsed_ns(t0, start);
  ++*outcome_.result;
  last_ = works_.front().id;
  in_flight_->put(works_, start);
  return {std::move(inputs), oskavel_rt_core::session::ContextCodec<FirstId>::encode(last_)};
}

void SubmitRun::failed(const oskavel_rt_core::RuntimeErrorKind& error) {
  InFlight::Entry dropped;
  (void)in_flight_->take(last_, dropped);
  OSK_ERROR(kModelBenchTarget, "failed to run the benchmark: {}", npu_utils::debug(error));
  outcome_.result = npu_utils::fail(error.to_string());
}

void SubmitRun::stopped(const npu_utils::InvariantViolation& e) {
  outcome_.stopped = e;
  outcome_.result = npu_utils::fail(e.text());
}

void SubmitRun::finish() {
  stats_->add_wasted_time(Duration::from_nanos(wasted_));
  stats_.reset();
  submitter_.reset();
  work_rx_.reset();
  done_->outcome = std::move(outcome_);
}

// --- ThroughputRun ---

ThroughputRun::ThroughputRun(const ModelBenchConfig& config, const RunControl& control)
    : RunBase(config, control) {}

ThroughputRun::~ThroughputRun() = default;

npu_utils::Result<std::unique_ptr<ThroughputRun>> ThroughputRun::prepare(
    const ModelBenchConfig& config, BenchWorkload workload, const RunControl& control) {
  std::unique_ptr<ThroughputRun> run(new ThroughputRun(config, control));
  TRY(run->prepare_runtime(config));
  if (auto loaded = run->prepare_load(config, workload); !loaded)
    run->load_error_ = std::move(loaded.error());
  return run;
}

std::unique_ptr<SubmitRun> ThroughputRun::start() {
  start_load();
  auto [submitter, receiver] = oskavel_rt_core::session::make_queue(
      std::get<oskavel_rt_core::RegisteredSession>(std::move(***registered_)), 0);
  receiver_.emplace(std::move(receiver));
  batches_ = stats_->batched_query_num();
  in_flight_ = std::make_shared<InFlight>(batches_, stats_->batch_size());
  if (control_.progress) control_.progress->set_total(batches_);
  thread_.emplace(Loadgen::start(std::move(load_.loadgen)));
  starts_.reserve(reserved(batches_));
  ends_.reserve(reserved(batches_));
  // Completions that arrive together reach the load generator in one
  // message, and without pacing they wait for its end.
  completions_.emplace(load_.completion_tx, hold_, stats_->total_query_num());
  return std::make_unique<SubmitRun>(std::move(submitter), stats_, std::move(load_.work_rx),
                                     in_flight_, std::move(*inputs_), control_, stop_, done_);
}

npu_utils::Result<void> ThroughputRun::offer() {
  return completions_->offer(load_.completion_tx.receiver_count() == 0);
}

bool ThroughputRun::take(RawRecvOutcome raw) {
  auto item = decode(std::move(raw));
  using Kind = RecvOutcome<FirstId>::Kind;
  if (item.kind != Kind::Outputs) {
    if (item.kind == Kind::Failed) {
      failed(item);
      if (item.error)
        OSK_ERROR(kModelBenchTarget, "failed to run the benchmark: {}",
                  npu_utils::debug(*item.error));
    }
    return false;
  }
  // The batch's end; what follows it is not the run's time.
  const Instant end = Clock::now();
  if (!item.context || !in_flight_->take(*item.context, taken_))
    npu_utils::invariant_failed("a completion of a batch that is not in flight");
  starts_.push_back(taken_.start);
  ends_.push_back(end);
  const bool ok = verify(taken_.ids, std::move(item.outputs));
  wasted_ += elapsed_ns(end, Clock::now());
  completions_->add(taken_.ids, ok);
  if (control_.progress) control_.progress->tick(taken_.ids);
  return true;
}

void ThroughputRun::failed(const RecvOutcome<FirstId>& item) {
  if (!item.context || !in_flight_->take(*item.context, taken_)) ++failed_;
}

void ThroughputRun::finish(npu_utils::Result<void>& outcome) {
  stats_->add_wasted_time(Duration::from_nanos(wasted_));
  // The phase ends first: the send wakes the generator, whose intake of
  // what was held is none of the phase's time.
  stats_->end_inference_phase();
  // A generator that has ended already makes a short run, reported below
  // with both counts.
  if (auto r = completions_->send(); !r && outcome && ends_.size() >= batches_)
    outcome = std::unexpected(r.error());
  // No more works are taken; what is still queued is answered and reported
  // until the submitting task has ended and nothing is in flight.
  stop_->store(true);
  // A run cut short (a failed request, whose batch is never reported) stops
  // the generator too, which would otherwise wait for that batch's report
  // and keep the submitting task waiting for its next works.
  if (!outcome || more()) thread_->stop();
}

void ThroughputRun::drained(RawRecvOutcome raw) {
  auto item = decode(std::move(raw));
  if (item.kind == RecvOutcome<FirstId>::Kind::Failed) failed(item);
  if (item.kind != RecvOutcome<FirstId>::Kind::Outputs || !item.context) return;
  if (in_flight_->take(*item.context, taken_))
    (void)report_completion(load_.completion_tx, taken_.ids, true);
}

void ThroughputRun::drop_completions() {
  completions_.reset();
  load_.completion_tx.reset();
}

oskavel_rt_core::session::QueueReceiver ThroughputRun::take_receiver() {
  oskavel_rt_core::session::QueueReceiver receiver = std::move(*receiver_);
  receiver_.reset();
  return receiver;
}

StatsResult ThroughputRun::conclude(npu_utils::Result<void> outcome,
                                    std::optional<npu_utils::InvariantViolation> stopped) {
  if (stopped) throw *stopped;
  if (!outcome) return std::unexpected(outcome.error());
  std::optional<SubmitOutcome>& submitted = done_->outcome;
  if (!submitted) return npu_utils::fail("the submitting task has gone");
  if (submitted->stopped) throw *submitted->stopped;
  // A short run names both counts, whatever cut it short.
  if (auto whole = check_count(*stats_, ends_.size()); !whole)
    return std::unexpected(whole.error());
  if (!submitted->result) return std::unexpected(submitted->result.error());
  OSK_INFO(kModelBenchTarget, "the benchmark has been completed");
  if (stats_.use_count() != 1)
    npu_utils::invariant_failed("BenchStats should be not shared at this point");
  // Every batch begun has its end: one that did not, as the records pair
  // them, stops the run.
  if (*submitted->result != ends_.size())
    npu_utils::equality_failed(fmt::format("{}", *submitted->result),
                               fmt::format("{}", ends_.size()));
  stats_->record_elapsed_times(starts_, ends_);
  return std::move(stats_);
}

}  // namespace oskavel_bench::run_steps
