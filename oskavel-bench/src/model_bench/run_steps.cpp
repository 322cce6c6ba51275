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

// `to - from` in nanoseconds, zero when `to` is earlier (as `between`): the
// runs sum their wasted time in these and make it a duration once.
std::chrono::nanoseconds elapsed_ns(Instant from, Instant to) {
  return std::max(std::chrono::nanoseconds{0},
                  std::chrono::duration_cast<std::chrono::nanoseconds>(to - from));
}

// One completion message for the batch, every id with the same flag.
npu_utils::Result<void> report_completion(const Sender<CompletionMessage>& tx,
                                          std::span<const std::uint64_t> ids, bool success) {
  CompletionMessage message;
  message.reserve(ids.size());
  for (std::uint64_t id : ids) message.push_back({id, success});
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

// The summary is formatted only for a log that takes it.
void log_summary(LoadgenThread& thread) {
  if (auto failed = thread.error()) {
    OSK_INFO(kModelBenchTarget, "the load generator ended: {}", failed->to_string());
  } else {
    OSK_INFO(kModelBenchTarget, "{}", *thread.join());
  }
}

// Whether a run may hold completions back from the load generator (see
// `Completions`).
bool may_hold_completions(const ModelBenchConfig& config) {
  const auto pacing = config.workload_config();
  return pacing && std::holds_alternative<NoLimit>(*pacing);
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

bool abandoned(const RunControl& control) {
  return control.stop.stop_requested();
}

NextWorks take_queued(const oskavel_rt_core::channel::Receiver<WorkMessage>& rx,
                      WorkMessage& into) {
  // The readiness flag needs no lock: nothing queued costs no lock either.
  if (!rx.ready()) return NextWorks::Wait;
  auto queued = rx.try_recv();
  if (!queued && queued.error() == oskavel_rt_core::channel::RecvError::Empty)
    return NextWorks::Wait;
  return take_received(std::move(queued), into);
}

NextWorks take_received(std::expected<WorkMessage, oskavel_rt_core::channel::RecvError> received,
                        WorkMessage& into) {
  if (!received) return NextWorks::End;
  into = std::move(*received);
  return NextWorks::Taken;
}

// --- Completions ---

Completions::Completions(const Sender<CompletionMessage>& tx, bool hold, std::uint64_t ids)
    : tx_(tx), hold_(hold) {
  if (hold_) held_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(ids, kMostHeld)));
}

void Completions::add(std::span<const std::uint64_t> ids, bool ok) {
  for (std::uint64_t id : ids) held_.push_back({id, ok});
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

// --- RunBase ---

RunBase::RunBase(const ModelBenchConfig& config, const RunControl& control)
    : control_(control),
      hold_(may_hold_completions(config)),
      registered_(std::make_shared<std::optional<Opened>>()) {}

RunBase::~RunBase() = default;

oskavel_rt_core::SessionOptions RunBase::take_options() {
  return std::move(setup_->options);
}

npu_utils::Error RunBase::registration_error() const {
  if (!*registered_) return npu_utils::Error(kCancelled);
  return npu_utils::Error((*registered_)->error().to_string());
}

LoadgenThread RunBase::take_thread() {
  LoadgenThread thread = std::move(*thread_);
  thread_.reset();
  return thread;
}

npu_utils::Result<void> RunBase::prepare_load(const ModelBenchConfig& config,
                                              BenchWorkload workload) {
  const ExperimentConfig experiment = config.experiment_config();
  const WorkloadConfig pacing = TRY(config.workload_config());
  load_ = Loadgen::create(experiment, pacing, std::nullopt, config.batch_size.value_or(1));
  stats_ = std::make_shared<BenchStats>(workload, config);
  return {};
}

npu_utils::Result<void> RunBase::prepare_runtime(const ModelBenchConfig& config) {
  auto setup = prepare(config, control_.stop);
  if (!setup && abandoned(control_)) return npu_utils::fail(kCancelled);
  if (!setup) return std::unexpected(setup.error());
  setup_.emplace(std::move(*setup));
  return {};
}

void RunBase::start_load() {
  std::vector<std::uint64_t> sizes;
  for (const auto* desc : oskavel_rt_core::session::model_metadata_at(***registered_, 0).inputs()) {
    if (desc == nullptr) npu_utils::invariant_failed("no entry found for key");
    sizes.push_back(desc->size());
  }
  inputs_.emplace(sizes, control_.input_shortfall);
}

// --- LatencyRun ---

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

void LatencyRun::start(const asio::any_io_executor& executor) {
  start_load();
  runner_ = oskavel_rt_core::session::Runner::create(std::move(***registered_), 0, executor);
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
  stats_->record_elapsed_times_in_order(starts_, ends_);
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
  auto [submitter, receiver] = oskavel_rt_core::session::make_queue(std::move(***registered_), 0);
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
    if (item.kind == Kind::Failed && item.error)
      OSK_ERROR(kModelBenchTarget, "failed to run the benchmark: {}",
                npu_utils::debug(*item.error));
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
  if (!outcome) thread_->stop();
}

void ThroughputRun::drained(RawRecvOutcome raw) {
  auto item = decode(std::move(raw));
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
  stats_->record_elapsed_times_in_order(starts_, ends_);
  return std::move(stats_);
}

// --- the shared waits ---

asio::awaitable<void> finish_loadgen(LoadgenThread thread, bool stop) {
  if (stop) thread.stop();
  // Awaited, not joined on the blocking pool: the end needs no thread's
  // wake but the awaiting worker's.
  auto ending = thread.ended();
  co_await std::move(ending);
  log_summary(thread);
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
