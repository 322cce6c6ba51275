// What the two workload runs do between their waits, as plain functions and
// classes: the coroutines in run.cpp only sequence the waits. Compiled apart
// from them, and awaited as few distinct types as possible, since each
// coroutine and each awaited type costs its unit seconds of optimisation.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "npu-utils/src/error.h"
#include "npu-utils/src/invariant.h"
#include "oskavel-bench/src/data_gen/generated_batch.h"
#include "oskavel-bench/src/loadgen/loadgen.h"
#include "oskavel-bench/src/model_bench/bench_config.h"
#include "oskavel-bench/src/model_bench/in_flight.h"
#include "oskavel-bench/src/model_bench/run.h"
#include "oskavel-bench/src/model_bench/session_setup.h"
#include "oskavel-bench/src/stats/bench_stats.h"
#include "oskavel-rt-core/src/channel/semaphore.h"
#include "oskavel-rt-core/src/errors.h"
#include "oskavel-rt-core/src/runtime/registered_session.h"
#include "oskavel-rt-core/src/runtime/runtime.h"
#include "oskavel-rt-core/src/session/receiver.h"
#include "oskavel-rt-core/src/session/runner.h"
#include "oskavel-rt-core/src/session/runner_requests.h"
#include "oskavel-rt-core/src/session/submitter.h"

namespace oskavel_bench::run_steps {

using oskavel_rt_core::channel::Sender;
using StatsResult = npu_utils::Result<std::shared_ptr<BenchStats>>;
// What a run's registration opened: the session (the throughput run's
// queue is made from it) or the latency run's runner, or its error.
using Opened = std::expected<std::variant<oskavel_rt_core::RegisteredSession,
                                          std::shared_ptr<oskavel_rt_core::session::Runner>>,
                             oskavel_rt_core::RuntimeErrorKind>;

bool abandoned(const RunControl& control);

// Where a run's next works come from. Without pacing the generator runs
// ahead, so a run mostly finds its next batch queued and needs no receiving
// coroutine for it; it awaits the receive only when nothing is queued.
enum class NextWorks : std::uint8_t {
  Taken,  // the works are the run's
  Wait,   // nothing queued: the run awaits the receive
  End,    // the channel has closed (or the receive was cancelled)
};
// Takes the works queued already into `into`, as a receive would.
NextWorks take_queued(const oskavel_rt_core::channel::Receiver<WorkMessage>& rx, WorkMessage& into);
// Takes what the awaited receive gave.
NextWorks take_received(std::expected<WorkMessage, oskavel_rt_core::channel::RecvError> received,
                        WorkMessage& into);

// Completions on their way to the load generator, sent together: one wake
// of its thread for many batches. With `hold` they wait while the generator
// needs none of them: without pacing it reads them only for the stop on a
// failure (a failure goes at the next offer) and for its end.
class Completions {
 public:
  // Room for `ids` completions held, up to the most held at once: no
  // growth while a run is timed.
  Completions(const Sender<CompletionMessage>& tx, bool hold, std::uint64_t ids);

  void add(std::span<const std::uint64_t> ids, bool ok);
  void add(const WorkMessage& works, bool ok);
  // Sends what is held unless it may wait: it may not once a batch failed,
  // once many are held, or once the generator has gone (the send then fails
  // as a run's send to it always has).
  npu_utils::Result<void> offer(bool generator_gone);
  npu_utils::Result<void> send();

 private:
  static constexpr std::size_t kMostHeld = 4096;
  const Sender<CompletionMessage>& tx_;
  bool hold_;
  bool failed_ = false;
  CompletionMessage held_;
};

// What a run holds across its waits, owned by its coroutine through one
// pointer: every local of a coroutine with a type of its own is destroyed
// on each of its ways out, and that code made most of the coroutine.
class RunBase {
 public:
  RunBase(const RunBase&) = delete;
  RunBase& operator=(const RunBase&) = delete;
  virtual ~RunBase();

  // The session options, for the registration (once).
  oskavel_rt_core::SessionOptions take_options();
  // Where the registration leaves the session.
  const std::shared_ptr<std::optional<Opened>>& registration() const { return registered_; }
  bool opened() const { return *registered_ && **registered_; }
  // The registration's failure as the runs report it: the runtime's text,
  // or "the benchmark was cancelled" when it was stopped.
  npu_utils::Error registration_error() const;
  oskavel_rt_core::Runtime runtime() const { return setup_->runtime; }
  LoadgenThread take_thread();

 protected:
  RunBase(const ModelBenchConfig& config, const RunControl& control);

  const RunControl& control_;
  bool hold_;
  std::shared_ptr<BenchStats> stats_;
  LoadgenParts load_;
  std::optional<ModelBenchSetup> setup_;
  std::shared_ptr<std::optional<Opened>> registered_;
  std::optional<LoadgenThread> thread_;
  std::optional<BatchInputs> inputs_;

  // The load generator's parts and the statistics.
  npu_utils::Result<void> prepare_load(const ModelBenchConfig& config, BenchWorkload workload);
  // The runtime and the session options; "the benchmark was cancelled"
  // when the run's stop ended the runtime's creation.
  npu_utils::Result<void> prepare_runtime(const ModelBenchConfig& config);
  // The inputs' sizes from the registered model.
  void start_load();
};

// The latency run: one batch at a time through a runner until the count is
// reached (or the work channel closes, or the run is stopped).
class LatencyRun : public RunBase {
 public:
  // The load first: a bad one fails before any runtime exists.
  static npu_utils::Result<std::unique_ptr<LatencyRun>> prepare(const ModelBenchConfig& config,
                                                                BenchWorkload workload,
                                                                const RunControl& control);
  ~LatencyRun() override;

  // The runner the registration built and the load generator's start.
  void start();
  oskavel_rt_core::session::Runner& runner() const { return *runner_; }
  const oskavel_rt_core::channel::Receiver<WorkMessage>& work_rx() const { return load_.work_rx; }

  // Starts the inference phase.
  void start_phase();
  bool more() const { return ends_.size() < batches_; }
  // The run was stopped: what is held goes, and the run fails.
  npu_utils::Result<void> cancel();
  // The next works (see NextWorks).
  NextWorks take_queued() { return run_steps::take_queued(load_.work_rx, works_); }
  NextWorks take(std::expected<WorkMessage, oskavel_rt_core::channel::RecvError> received) {
    return take_received(std::move(received), works_);
  }
  // The taken batch's inputs (made before); its start is recorded.
  std::vector<oskavel_rt_core::npu::HostBuffer> begin();
  // Its end, judged, and the completions offered (the generator has gone
  // when it no longer holds the work channel).
  npu_utils::Result<void> end(oskavel_rt_core::session::RunResult outcome);
  // After the last batch: the last completions, the phase's end, the count
  // and the records.
  npu_utils::Result<void> finish();
  // The loop's ends of the channels go: the generator learns from them
  // that the run has ended.
  void close_channels();
  void drop_runner() { runner_.reset(); }
  // The statistics, or what ended the run (an invariant stop is thrown).
  StatsResult result(npu_utils::Result<void> outcome,
                     std::optional<npu_utils::InvariantViolation> stopped);

 private:
  LatencyRun(const ModelBenchConfig& config, const RunControl& control);

  std::shared_ptr<oskavel_rt_core::session::Runner> runner_;
  std::optional<Completions> completions_;
  std::uint64_t batches_ = 0;
  // One batch at a time, so they end in the order they start: the instants
  // alone pair them, and the ids stay with the batch's works.
  std::vector<Instant> starts_, ends_;
  std::uint64_t failed_ = 0;
  // Added to the statistics once, at the end: one batch at a time needs no
  // lock a batch.
  std::chrono::nanoseconds wasted_{0};
  WorkMessage works_;
  // The batch running, or the last one: each is generated in its place.
  std::optional<GeneratedBatch> batch_;
  // The next batch's inputs, made before its works are taken.
  std::optional<std::vector<oskavel_rt_core::npu::HostBuffer>> next_inputs_;
};

// The number of batches begun, an error, or the text of an invariant stop.
struct SubmitOutcome {
  npu_utils::Result<std::uint64_t> result = 0;
  std::optional<npu_utils::InvariantViolation> stopped;
};

// Where the submitting task leaves its outcome. The gate closes when the
// task ends, with or without one (its frame destroyed by a runtime's stop).
struct SubmitDone {
  std::optional<SubmitOutcome> outcome;
  oskavel_rt_core::channel::AsyncSemaphore gate{0};
  // Whether the task has ended (its outcome, if any, is there).
  bool ended();
};

// The submitting task's parts and books.
class SubmitRun {
 public:
  SubmitRun(oskavel_rt_core::session::BasicSubmitter submitter, std::shared_ptr<BenchStats> stats,
            oskavel_rt_core::channel::Receiver<WorkMessage> work_rx,
            std::shared_ptr<InFlight> in_flight, BatchInputs inputs, RunControl control,
            std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<SubmitDone> done);
  SubmitRun(const SubmitRun&) = delete;
  SubmitRun& operator=(const SubmitRun&) = delete;
  // Closes the gate, however the task ended.
  ~SubmitRun();

  const oskavel_rt_core::session::BasicSubmitter& submitter() const { return *submitter_; }
  const oskavel_rt_core::channel::Receiver<WorkMessage>& work_rx() const { return work_rx_; }
  // The inputs made ahead, and the inference phase's start.
  void start();
  // Whether the run asks for no more batches: its own stop (set once the
  // count is reached), or the caller's.
  bool stopping() const;
  bool stop_asked() const { return stop_->load(); }
  // The batch's inputs (made ahead, or generated) and its context (its
  // first id); it is entered in flight with its start (before the
  // submission: the completion always finds it).
  struct Request {
    std::vector<oskavel_rt_core::npu::HostBuffer> inputs;
    oskavel_rt_core::npu::HostBuffer context;
  };
  Request begin();
  // The next works (see NextWorks).
  NextWorks take_queued() { return run_steps::take_queued(work_rx_, works_); }
  NextWorks take(std::expected<WorkMessage, oskavel_rt_core::channel::RecvError> received) {
    return take_received(std::move(received), works_);
  }
  // The last batch's submission failed: it leaves the flight and the
  // outcome is the error.
  void failed(const oskavel_rt_core::RuntimeErrorKind& error);
  void stopped(const npu_utils::InvariantViolation& e);
  // The statistics are the run's alone from here; the submitter goes (the
  // session answers what was queued and then ends), the work channel too,
  // and the outcome is left for the run.
  void finish();

 private:
  std::optional<oskavel_rt_core::session::BasicSubmitter> submitter_;
  std::shared_ptr<BenchStats> stats_;
  oskavel_rt_core::channel::Receiver<WorkMessage> work_rx_;
  std::shared_ptr<InFlight> in_flight_;
  BatchInputs inputs_;
  RunControl control_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<SubmitDone> done_;
  SubmitOutcome outcome_;
  std::uint64_t last_ = 0;  // the first id of the last batch begun
  // Added to the statistics once, when the task ends (see LatencyRun).
  std::chrono::nanoseconds wasted_{0};
  WorkMessage works_;
};

// The throughput run: a submitting task queues the batches, the run takes
// their completions.
class ThroughputRun : public RunBase {
 public:
  // The runtime first; a bad load then fails after it has been shut down
  // (`load_error`).
  static npu_utils::Result<std::unique_ptr<ThroughputRun>> prepare(const ModelBenchConfig& config,
                                                                   BenchWorkload workload,
                                                                   const RunControl& control);
  ~ThroughputRun() override;
  std::optional<npu_utils::Error> load_error() const { return load_error_; }

  // The queue and the load generator's start; the submitting task's parts.
  std::unique_ptr<SubmitRun> start();
  oskavel_rt_core::session::QueueReceiver& receiver() { return *receiver_; }

  bool more() const { return ends_.size() < batches_; }
  // Offers what was collected before a wait (the generator has gone when it
  // no longer holds its end).
  npu_utils::Result<void> offer();
  // One received outcome: false when it ends the loop (the queue ended, or a
  // request failed: logged).
  bool take(oskavel_rt_core::session::RawRecvOutcome raw);
  // After the loop: the last completions (their failure is the outcome's
  // when the count was reached), the phase's end, and no more works taken
  // (the generator is stopped too when the run failed or ended short).
  void finish(npu_utils::Result<void>& outcome);
  // Whether the submitting task has ended, and its end.
  bool submitted() { return done_->ended(); }
  asio::awaitable<bool> submit_end() { return done_->gate.acquire(); }
  // A batch whose failed request is not named stays in flight.
  bool nothing_in_flight() { return in_flight_->size() <= failed_; }
  // While draining: a completion of a batch still in flight is reported, a
  // failed request counted.
  void drained(oskavel_rt_core::session::RawRecvOutcome raw);
  void drop_completions();
  oskavel_rt_core::session::QueueReceiver take_receiver();
  // The run's result once everything is closed (an invariant stop is
  // thrown).
  StatsResult conclude(npu_utils::Result<void> outcome,
                       std::optional<npu_utils::InvariantViolation> stopped);

 private:
  ThroughputRun(const ModelBenchConfig& config, const RunControl& control);
  // A failed request's batch leaves the flight.
  void failed(const oskavel_rt_core::session::RecvOutcome<std::uint64_t>& item);

  std::optional<npu_utils::Error> load_error_;
  std::optional<oskavel_rt_core::session::QueueReceiver> receiver_;
  std::shared_ptr<InFlight> in_flight_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<SubmitDone> done_ = std::make_shared<SubmitDone>();
  std::optional<Completions> completions_;
  std::uint64_t batches_ = 0;
  // The batches completed, in the order they completed (their starts from
  // their flight): no key is kept or looked up per batch.
  std::vector<Instant> starts_, ends_;
  InFlight::Entry taken_;  // the batch last taken from the flight
  // Failed requests whose batch the failure did not name.
  std::size_t failed_ = 0;
  // Added to the statistics once, after the last completion.
  std::chrono::nanoseconds wasted_{0};
};

// Ends the load generator: a stop is asked when the run did not end
// normally, its end is awaited and its summary logged.
asio::awaitable<void> finish_loadgen(LoadgenThread thread, bool stop);

asio::awaitable<void> shut_down_runtime(oskavel_rt_core::Runtime runtime);

}  // namespace oskavel_bench::run_steps
