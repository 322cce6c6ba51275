// What the two workload runs do between their waits, as plain functions and
// classes: the coroutines in run.cpp only sequence the waits. Compiled apart
// from them, and awaited as few distinct types as possible, since each
// coroutine and each awaited type costs its unit seconds of optimisation.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "npu-utils/src/error.h"
#include "npu-utils/src/invariant.h"
#include "oskavel-bench/src/data_gen/generated_batch.h"
#include "oskavel-bench/src/loadgen/loadgen.h"
#include "oskavel-bench/src/model_bench/bench_config.h"
#include "oskavel-bench/src/model_bench/run.h"
#include "oskavel-bench/src/stats/bench_stats.h"
#include "oskavel-rt-core/src/channel/semaphore.h"
#include "oskavel-rt-core/src/errors.h"
#include "oskavel-rt-core/src/runtime/registered_session.h"
#include "oskavel-rt-core/src/runtime/runtime.h"
#include "oskavel-rt-core/src/session/receiver.h"
#include "oskavel-rt-core/src/session/runner_requests.h"
#include "oskavel-rt-core/src/session/submitter.h"

namespace oskavel_bench::run_steps {

using oskavel_rt_core::channel::Sender;
using BatchInstants = std::vector<std::pair<BatchKey, Instant>>;
using StatsResult = npu_utils::Result<std::shared_ptr<BenchStats>>;
using Opened = std::expected<oskavel_rt_core::RegisteredSession, oskavel_rt_core::RuntimeErrorKind>;

bool abandoned(const RunControl& control);

// What every run prepares before its session: the load generator's ends,
// the generator itself and the statistics.
struct Prepared {
  LoadgenParts parts;
  std::shared_ptr<BenchStats> stats;
};
npu_utils::Result<Prepared> prepare_load(const ModelBenchConfig& config, BenchWorkload workload);

// The byte size of each input of the session's first model.
std::vector<std::uint64_t> input_sizes(const oskavel_rt_core::RegisteredSession& session);

// The registration's outcome as the runs report it: the runtime's text, or
// "the benchmark was cancelled" when it was stopped (nothing).
npu_utils::Result<void> registration_error(const std::optional<Opened>& registered);

// Whether a run may hold completions back from the load generator (see
// `Completions`).
bool may_hold_completions(const ModelBenchConfig& config);

// Completions on their way to the load generator, sent together: one wake
// of its thread for many batches. With `hold` they wait while the generator
// needs none of them: without pacing it reads them only for the stop on a
// failure (a failure goes at the next offer) and for its end.
class Completions {
 public:
  Completions(const Sender<CompletionMessage>& tx, bool hold) : tx_(tx), hold_(hold) {}

  void add(const BatchKey& key, bool ok);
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

// The latency loop's books: one batch at a time until the count is reached
// (or the work channel closes, or the run is stopped).
class LatencyRun {
 public:
  LatencyRun(BenchStats& stats, std::vector<std::uint64_t> sizes, const RunControl& control,
             Sender<CompletionMessage> completion_tx, bool hold);
  // Starts the inference phase.
  void start();
  bool more() const { return ends_.size() < batches_; }
  // The run was stopped: what is held goes, and the run fails.
  npu_utils::Result<void> cancel();
  // The batch's inputs, generated; its start is recorded.
  std::vector<oskavel_rt_core::npu::HostBuffer> begin(WorkMessage works);
  // Its end, judged, and the completions offered (the generator has gone
  // when it no longer holds the work channel).
  npu_utils::Result<void> end(oskavel_rt_core::session::RunResult outcome,
                              const oskavel_rt_core::channel::Receiver<WorkMessage>& work_rx);
  // After the last batch: the last completions, the phase's end, the count
  // and the records.
  npu_utils::Result<void> finish();

 private:
  BenchStats& stats_;
  std::vector<std::uint64_t> sizes_;
  const RunControl& control_;
  Sender<CompletionMessage> completion_tx_;
  Completions completions_;
  std::uint64_t batches_;
  // One batch at a time, so they end in the order they start: the instants
  // alone pair them, and the ids stay with the batch's works.
  std::vector<Instant> starts_, ends_;
  std::uint64_t failed_ = 0;
  WorkMessage works_;
  std::optional<GeneratedBatch> batch_;
};

// Batches in flight, by key: their generated records, for the verifier.
class InFlight {
 public:
  void put(BatchKey key, GeneratedBatch batch);
  bool empty();
  std::unique_ptr<GeneratedBatch> take(const BatchKey& key);

 private:
  std::mutex mutex_;
  // Guarded by mutex_.
  std::unordered_map<BatchKey, std::unique_ptr<GeneratedBatch>, BatchKeyHash> batches_;
};

// The start records, an error, or the text of an invariant stop.
struct SubmitOutcome {
  npu_utils::Result<BatchInstants> result;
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

// The submitting task's hold on it: the gate closes when the hold goes.
class SubmitDoneHold {
 public:
  explicit SubmitDoneHold(std::shared_ptr<SubmitDone> done) : done_(std::move(done)) {}
  SubmitDoneHold(SubmitDoneHold&&) noexcept = default;
  SubmitDoneHold& operator=(SubmitDoneHold&&) = delete;
  ~SubmitDoneHold() {
    if (done_) done_->gate.close();
  }
  SubmitDone* operator->() const { return done_.get(); }

 private:
  std::shared_ptr<SubmitDone> done_;
};

// The submitting task's books.
class SubmitRun {
 public:
  SubmitRun(std::shared_ptr<BenchStats> stats, std::shared_ptr<InFlight> in_flight,
            std::vector<std::uint64_t> sizes, const RunControl& control,
            std::shared_ptr<std::atomic<bool>> stop);
  // Starts the inference phase.
  void start();
  // Whether the run asks for no more batches: its own stop (set once the
  // count is reached), or the caller's.
  bool stopping() const;
  bool stop_asked() const { return stop_->load(); }
  // The batch's inputs and its encoded key; its start is recorded and it
  // is entered in flight (before the submission: the completion always
  // finds it).
  struct Request {
    std::vector<oskavel_rt_core::npu::HostBuffer> inputs;
    oskavel_rt_core::npu::HostBuffer context;
  };
  Request begin(const WorkMessage& works);
  // The last batch's submission failed: it leaves the flight and the
  // outcome is the error.
  void failed(const oskavel_rt_core::RuntimeErrorKind& error);
  void stopped(const npu_utils::InvariantViolation& e);
  // The outcome; the statistics are the run's alone from here.
  SubmitOutcome take();

 private:
  std::shared_ptr<BenchStats> stats_;
  std::shared_ptr<InFlight> in_flight_;
  std::vector<std::uint64_t> sizes_;
  const RunControl& control_;
  std::shared_ptr<std::atomic<bool>> stop_;
  SubmitOutcome outcome_;
};

// The throughput run's completion side.
class ThroughputRun {
 public:
  ThroughputRun(BenchStats& stats, std::shared_ptr<InFlight> in_flight, const RunControl& control,
                const Sender<CompletionMessage>& completion_tx, bool hold);
  bool more() const { return ends_.size() < batches_; }
  // Offers what was collected before a wait (the generator has gone when it
  // no longer holds its end).
  npu_utils::Result<void> offer();
  // One received outcome: false when it ends the loop (the queue ended, or a
  // request failed: logged).
  bool take(oskavel_rt_core::session::RawRecvOutcome raw);
  // After the loop: the last completions (their failure is the outcome's
  // when the count was reached) and the phase's end.
  void finish(npu_utils::Result<void>& outcome);
  // While draining: a completion of a batch still in flight is reported.
  void drained(oskavel_rt_core::session::RawRecvOutcome raw);
  // The run's result once everything is closed.
  StatsResult conclude(npu_utils::Result<void> outcome,
                       std::optional<npu_utils::InvariantViolation> stopped,
                       std::optional<SubmitOutcome> submitted, std::shared_ptr<BenchStats> stats);

 private:
  BenchStats& stats_;
  std::shared_ptr<InFlight> in_flight_;
  const RunControl& control_;
  const Sender<CompletionMessage>& completion_tx_;
  Completions completions_;
  std::uint64_t batches_;
  BatchInstants ends_;
};

// Ends the load generator: a stop is asked when the run did not end
// normally, the thread is joined on the blocking pool and its summary
// logged.
asio::awaitable<void> finish_loadgen(LoadgenThread thread, bool stop);

asio::awaitable<void> shut_down_runtime(oskavel_rt_core::Runtime runtime);

}  // namespace oskavel_bench::run_steps
