// The latency run's steps between its waits.
#include "oskavel-bench/src/model_bench/run_steps.h"

#include <utility>

#include "oskavel-bench/src/model_bench/run_checks.h"
#include "oskavel-bench/src/verifier/verifier.h"
#include "oskavel-telemetry/src/tracing.h"

namespace oskavel_bench::run_steps {
namespace {

void note_failed_batches(std::uint64_t failed, std::uint64_t batches) {
  if (failed > 0) OSK_ERROR(kModelBenchTarget, "{} of {} batches failed", failed, batches);
}

}  // namespace

LatencyRun::LatencyRun(const ModelBenchConfig& config, const RunControl& control)
    : RunBase(config, control) {}

LatencyRun::~LatencyRun() = default;

npu_utils::Result<std::unique_ptr<LatencyRun>> LatencyRun::prepare(const ModelBenchConfig& config,
                                                                   BenchWorkload workload,
                                                                   const RunControl& control) {
  std::unique_ptr<LatencyRun> run(new LatencyRun(config, control));
  TRY(run->prepare_load(config, workload));
  TRY(run->prepare_runtime(config));
  return run;
}

void LatencyRun::start() {
  start_load();
  runner_ = std::get<std::shared_ptr<oskavel_rt_core::session::Runner>>(std::move(***registered_));
  if (control_.progress) control_.progress->set_total(stats_->batched_query_num());
  thread_.emplace(Loadgen::start(std::move(load_.loadgen)));
}

void LatencyRun::start_phase() {
  batches_ = stats_->batched_query_num();
  starts_.reserve(reserved(batches_));
  ends_.reserve(reserved(batches_));
  completions_.emplace(load_.completion_tx, hold_, stats_->total_query_num());
  // Each batch's inputs are made before it is taken (the first's here), in
  // the time left out after the last one: a batch's start then needs no
  // clock read of its own for them. One set at a time, so that it takes the
  // pages the last batch's inputs gave back.
  next_inputs_ = inputs_->make();
  stats_->start_inference_phase();
}

npu_utils::Result<void> LatencyRun::cancel() {
  (void)completions_->send();
  return npu_utils::fail(kCancelled);
}

std::vector<oskavel_rt_core::npu::HostBuffer> LatencyRun::begin() {
  check_batch(works_, stats_->batch_size());
  // The inputs were made in time left out of the run's (the first's before
  // the phase, each next one's after the last batch).
  if (!next_inputs_) next_inputs_ = inputs_->make();
  if (batch_) {
    batch_->refill(works_, std::move(*next_inputs_));
  } else {
    batch_.emplace(works_, std::move(*next_inputs_));
  }
  next_inputs_.reset();
  starts_.push_back(Clock::now());
  return batch_->take_inputs();
}

npu_utils::Result<void> LatencyRun::end(oskavel_rt_core::session::RunResult outcome) {
  const Instant t1 = Clock::now();
  ends_.push_back(t1);
  const bool ok = verify(*batch_, std::move(outcome));
  if (!ok) ++failed_;
  if (more()) next_inputs_ = inputs_->make();
  wasted_ += elapsed_ns(t1, Clock::now());
  completions_->add(works_, ok);
  if (auto reported = completions_->offer(load_.work_rx.sender_count() == 0); !reported)
    return std::unexpected(reported.error());
  if (control_.progress) control_.progress->tick(batch_->ids());
  return {};
}

npu_utils::Result<void> LatencyRun::finish() {
  stats_->add_wasted_time(Duration::from_nanos(wasted_));
  // The phase ends first: the send wakes the generator, whose intake of
  // what was held is none of the phase's time.
  stats_->end_inference_phase();
  // The generator waits for these before it ends normally; one that has
  // ended already makes a short run, reported below with both counts.
  if (auto reported = completions_->send(); !reported && ends_.size() >= batches_)
    return std::unexpected(reported.error());
  if (auto whole = check_count(*stats_, ends_.size()); !whole)
    return std::unexpected(whole.error());
  OSK_INFO(kModelBenchTarget, "the benchmark has been completed");
  note_failed_batches(failed_, batches_);
  stats_->record_elapsed_times(starts_, ends_);
  return {};
}

void LatencyRun::close_channels() {
  completions_.reset();
  load_.completion_tx.reset();
  load_.work_rx.reset();
}

StatsResult LatencyRun::result(npu_utils::Result<void> outcome,
                               std::optional<npu_utils::InvariantViolation> stopped) {
  if (stopped) throw *stopped;
  if (!outcome) return std::unexpected(outcome.error());
  return std::move(stats_);
}

}  // namespace oskavel_bench::run_steps
