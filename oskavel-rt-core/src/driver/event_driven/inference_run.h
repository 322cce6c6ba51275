// `InferenceRun`: one batch of requests walked through the session's task
// graph on one NPU thread. It feeds the inputs, starts every task whose
// inputs are present, turns the reports on its own channel into further
// ready tasks, answers each request once (its outputs, or the run's error
// with its context) and gives the NPU thread back only when everything it
// started has answered. Its task may then go on with the thread's next batch,
// when the scheduler hands that straight back in the give-back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "oskavel-rt-core/src/dag/readiness.h"
#include "oskavel-rt-core/src/driver/event_driven/inference_event.h"
#include "oskavel-rt-core/src/driver/event_driven/messages.h"
#include "oskavel-rt-core/src/driver/event_driven/npu_thread.h"
#include "oskavel-rt-core/src/errors.h"
#include "oskavel-telemetry/src/span.h"

namespace oskavel_rt_core::async_runtime {
class AsyncRuntime;
}

namespace oskavel_rt_core::driver {

// What a run's task is doing. A run begins Feeding; each change goes through
// `InferenceRun::move_to`.
enum class RunPhase : std::uint8_t {
  Feeding,     // placing the inputs, starting the first tasks
  Collecting,  // taking events until every output is present or the run failed
  Answering,   // sending each request its answer
  Draining,    // taking events until everything started has ended
  // The run's receive ended (its task was cancelled): no event comes again,
  // so it answers with what it has and gives its thread back at once.
  CutOff,
  GivingBack,  // inside the send of the NPU thread back to the scheduler
  GivenBack,   // the thread sent, or waiting for room to be: the task ends
};

// "collecting", ...
const char* to_string(RunPhase phase);

constexpr std::uint8_t run_phase_bit(RunPhase phase) {
  return static_cast<std::uint8_t>(1u << static_cast<std::uint8_t>(phase));
}

// The phases each phase may move to, by the phase's number. GivingBack goes
// on to Feeding when the scheduler hands the thread's next batch straight
// back inside the send.
inline constexpr std::uint8_t kNextRunPhases[] = {
    run_phase_bit(RunPhase::Collecting),                                   // Feeding
    run_phase_bit(RunPhase::Answering) | run_phase_bit(RunPhase::CutOff),  // Collecting
    // GivingBack: nothing started is still out.
    run_phase_bit(RunPhase::Draining) | run_phase_bit(RunPhase::GivingBack),  // Answering
    run_phase_bit(RunPhase::GivingBack),                                      // Draining
    run_phase_bit(RunPhase::GivingBack),                                      // CutOff
    run_phase_bit(RunPhase::Feeding) | run_phase_bit(RunPhase::GivenBack),    // GivingBack
    0,                                                                        // GivenBack
};

class InferenceRun {
 public:
  // Stops on a model index the graph has no output list for.
  InferenceRun(std::uint64_t run_id, std::unique_ptr<NpuThread> npu_thread,
               SchedulerSender sched_tx, std::uint64_t model_index);
  InferenceRun(InferenceRun&&) noexcept = default;
  InferenceRun& operator=(InferenceRun&&) = delete;
  InferenceRun(const InferenceRun&) = delete;
  ~InferenceRun();

  // The run's task: spawn it on the runtime whose blocking pool takes the CPU
  // jobs. It answers the batch its NPU thread carries. Results leave only
  // through the batch's reply senders and, at the end, `InferenceCompleted`
  // on the scheduler's channel.
  static asio::awaitable<void> run(InferenceRun run);

  // Begins the batch `npu_thread` carries in the run that is giving that
  // thread back on the calling thread, inside its send (the scheduler was
  // resumed there and started the thread's next batch), as a new run spawned
  // here would begin it; the run's task then goes on with it, as its next
  // round: no task is spawned, nor one ended. False, with nothing taken, for
  // any other thread or where no such run is.
  static bool take_over(std::uint64_t run_id, std::unique_ptr<NpuThread>& npu_thread,
                        SchedulerSender& sched_tx);

  // --- the steps of a run (also driven one by one by tests) ---

  // Places the inputs: kept as host buffers, written to the device where
  // device tasks read them; the tasks ready in host memory afterwards, none
  // when no tensor is ready there. A wrong-sized input fails the run with
  // BadInputTensorSize before anything is written.
  std::optional<std::vector<std::uint32_t>> feed_inputs(std::vector<IndexedBuffer> inputs);
  // Notes the tensors as present in `placement`; the tasks that thereby have
  // everything they need, each once.
  std::vector<std::uint32_t> mark_tensors_ready(std::span<const std::uint32_t> tensors,
                                                npu::TensorPlacement placement);
  // Starts the tasks; nothing here waits (but the single-thread NPU API).
  void submit_tasks(std::span<const std::uint32_t> tasks);
  // What an event makes present, if anything; a failure report fails the run.
  std::optional<std::pair<npu::IoBatchArray, npu::TensorPlacement>> handle_event(RunEvent&& event);

  // The run's phase; every change of it goes through `move_to`, which stops
  // on one the run cannot make (naming the run and both phases).
  RunPhase phase() const { return phase_; }
  void move_to(RunPhase next) {
    if ((kNextRunPhases[static_cast<std::uint8_t>(phase_)] & run_phase_bit(next)) == 0)
      refuse_move(next);
    phase_ = next;
  }

  std::uint64_t id() const { return id_; }
  bool failed() const { return failure_ != nullptr; }
  const RuntimeErrorKind* failure() const { return failure_.get(); }
  std::span<const std::uint32_t> remaining_outputs() const {
    return thread_.run_books.remaining_outputs;
  }
  NpuThread& npu_thread() { return thread_; }
  channel::Receiver<RunEvent>& events() { return thread_.run_books.event_rx; }

  // A device address of a tensor of this run: the DRAM range's base plus its
  // offset. "No address for Tensor {}" when it has none.
  std::expected<std::uint64_t, DeviceAccessError> dram_address(std::uint32_t tensor) const;

 private:
  [[noreturn]] void refuse_move(RunPhase next) const;

  static constexpr std::uint8_t kStartFailed = 1;  // never started: it holds no token
  static constexpr std::uint8_t kCpuDone = 2;      // a CPU task's job has answered

  // Opens a piece of work; the sink reports its end. `lent` tensors' host
  // buffers are read or written by it until then. `answers`: the tensors of a
  // device transfer, each answered once, whose last answer ends the work.
  std::shared_ptr<RunSink> open_work(RunWork::Kind kind, std::uint32_t task,
                                     std::span<const std::uint32_t> lent = {},
                                     std::uint32_t answers = 0);
  // An NPU task's piece of work, which ends with the answer naming the last
  // of its outputs (a task with more than a batch of them reports its end
  // alone).
  std::shared_ptr<RunSink> open_task_work(const dag::Task& task,
                                          std::span<const std::uint32_t> lent);
  void work_done(std::uint32_t work);
  // What creating a run sets, for the batch the thread now carries: its id,
  // model and scheduler sender, nothing started or failed, fresh books. The
  // sender is taken only once the books are made.
  void begin(std::uint64_t run_id, std::uint64_t model_index, SchedulerSender& sched_tx);
  // The books for the batch the thread now carries, for `model_index_`.
  void reset_books();
  bool lent_to_live_work(std::uint32_t tensor) const;
  // Lets a transient tensor's host buffer go once every task that reads it
  // has answered and no work holds it: its storage serves later tensors.
  void let_go_once_read(std::uint32_t tensor);

  // The readiness, outputs still missing, task states, pieces of work and
  // the report channel: kept with the NPU thread, refilled by each run.
  RunBooks& books() { return thread_.run_books; }
  const RunBooks& books() const { return thread_.run_books; }

  void fail(RuntimeErrorKind error, const std::string& log_text);
  void fail_run(const std::string& text);  // a device-side stop
  void fail_invariant(const std::string& text);

  void notify_first_output(std::uint32_t tensor);
  // The same, appending the ready tasks to `ready` (a list kept for reuse).
  void mark_tensors_ready(std::span<const std::uint32_t> tensors, npu::TensorPlacement placement,
                          std::vector<std::uint32_t>& ready);
  void submit_npu_task(const dag::Task& task);
  // The commit waits of an NPU task's outputs (`indices`, which the graph
  // holds), in order; with `enable_io_forward` those the host reads are
  // copied into their host buffers, listed in the books' `forwarded`. A
  // FatalError "No DRAM address for tensor {}" or "No Buffer for tensor {}".
  std::expected<std::vector<npu::WaitRequest>, DeviceAccessError> submit_commit_waits(
      const std::vector<std::uint32_t>& indices, bool enable_io_forward);
  // `last`: no other task of this submission follows it.
  void submit_cpu_task(const dag::Task& task, bool last);
  void submit_alias_task(const dag::Task& task);
  void submit_coalesce_task(const dag::Task& task);
  std::optional<std::pair<npu::IoBatchArray, npu::TensorPlacement>> update_cpu_task_outputs(
      CpuTaskDone&& done);
  // The device-layout copy of host bytes when the layout differs (nullopt:
  // the bytes go as they are).
  std::optional<npu::HostBuffer> to_device_layout(std::uint32_t tensor,
                                                  std::span<const std::uint8_t> bytes) const;
  // Whether every live piece of work but work `own` is an NPU task that has
  // answered (only its end is left to come).
  bool only_ending_work_besides(std::size_t own) const;
  // Runs the CPU jobs kept for `next_step_`.
  void run_next_step();
  // Calculates the job and reports its outputs (or error) as its work's last
  // word.
  static void run_job(const std::shared_ptr<RunSink>& work, CpuTaskJob job);
  // The steps of the run's task around its suspensions.
  void start(InferenceBatch& batch);  // feeding and the first submissions
  // Whether the run can answer: every output present, the run failed, or
  // nothing started is still out (which fails it).
  bool outputs_settled();
  void take_event(RunEvent&& event);  // an event before the answers
  std::vector<OutputItem> answer_items(InferenceBatch& batch);
  // Handles one event after the answers: gives tokens back, keeps the maps.
  void drain_event(RunEvent&& event);
  void drain_event_logged(RunEvent&& event);  // a failure only leaves a line
  // Takes the oldest report of the run's inbox, as one of the two above
  // (by the phase).
  void take_own_report();

  // The outputs to collect, each once; the selection each request is cut by.
  void output_list(std::vector<std::optional<std::vector<std::uint32_t>>>& selections,
                   std::vector<std::uint32_t>& list) const;
  // One answer per request, in order: outputs when the run succeeded and
  // its outputs cut, the failure with the request's context otherwise.
  std::vector<OutputItem> answers(InferenceBatch& batch);
  std::vector<OutputItem> failure_answers(std::vector<npu::HostBuffer> contexts) const;

  std::uint64_t id_ = 0;
  std::uint64_t model_index_ = 0;
  // The record stays where it is while the run moves (into its task's
  // frame): `thread_` names it for the run's whole life, `held_` owns it
  // until the run gives it back.
  std::unique_ptr<NpuThread> held_;
  NpuThread& thread_;
  std::shared_ptr<const dag::ModelEntry> graph_;
  std::optional<std::uint64_t> dynamic_batch_size_;
  SchedulerSender sched_tx_;
  async_runtime::AsyncRuntime* runtime_ = nullptr;

  std::size_t live_works_ = 0;
  RunPhase phase_ = RunPhase::Feeding;
  // Set once the run's task has suspended: it no longer runs inside the
  // scheduler's step that started it, and may keep its worker for a while.
  bool on_its_own_ = false;
  // The NPU thread holds a CPU job this run's worker runs itself before it
  // looks for events (see submit_cpu_task).
  bool next_step_ = false;
  // Held apart: the run lives in its coroutine's frame, which is kept small.
  std::unique_ptr<RuntimeErrorKind> failure_;
  std::size_t collected_ = 0;  // outputs taken for the answers
  oskavel_telemetry::Span span_;
};

}  // namespace oskavel_rt_core::driver
