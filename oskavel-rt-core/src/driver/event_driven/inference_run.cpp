// The run's life: creation, its task (feed, events, answers, drain, give
// the NPU thread back), the pieces of work it waits for, and its failure.
#include "oskavel-rt-core/src/driver/event_driven/inference_run.h"

#include <algorithm>
#include <new>
#include <utility>

#include <fmt/format.h>
#include <asio/use_awaitable.hpp>

#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/async_runtime/async_runtime.h"
#include "oskavel-rt-core/src/driver/event_driven/host_buffers.h"
#include "oskavel-rt-core/src/dynamic_batching/split.h"
#include "oskavel-telemetry/src/macros.h"

namespace oskavel_rt_core::driver {

namespace {

// "Model-0003".
std::string model_id_text(std::uint32_t id) {
  return fmt::format("Model-{:04}", id);
}
std::string model_id_of(const dag::ModelEntry& graph) {
  return model_id_text(graph.model_id);
}
std::string inference_name(const dag::ModelEntry& graph) {
  return fmt::format("Inference ({})", model_id_text(graph.model_id));
}

std::span<const std::uint32_t> model_outputs(const dag::ModelEntry& graph,
                                             std::uint64_t model_index) {
  const auto& offsets = graph.output_offsets;
  if (model_index >= offsets.size() || model_index + 1 >= offsets.size())
    npu_utils::invariant_failed(fmt::format(
        "index out of bounds: the len is {} but the index is {}", offsets.size(), model_index + 1));
  std::uint64_t begin = offsets[model_index], end = offsets[model_index + 1];
  if (begin > end || end > graph.outputs.size())
    npu_utils::invariant_failed(fmt::format(
        "range end index {} out of range for slice of length {}", end, graph.outputs.size()));
  return std::span(graph.outputs).subspan(begin, end - begin);
}

NpuThread& held_thread(const std::unique_ptr<NpuThread>& thread) {
  if (!thread) npu_utils::invariant_failed("an inference run needs an NPU thread");
  return *thread;
}

// Whether the graph has an output list for the model (what model_outputs
// would stop on otherwise).
bool has_output_list(const dag::ModelEntry& graph, std::uint64_t model_index) {
  const auto& offsets = graph.output_offsets;
  if (model_index + 1 >= offsets.size()) return false;
  return offsets[model_index] <= offsets[model_index + 1] &&
         offsets[model_index + 1] <= graph.outputs.size();
}

// The run whose task is giving its NPU thread back on this thread, while it
// is inside that send (see InferenceRun::take_over): its phase is GivingBack
// then.
thread_local InferenceRun* t_giving_back = nullptr;

enum class Sent : std::uint8_t { Yes, Full, Gone };

// A send that does not wait: on a full channel the value stays with the
// caller, for `send_when_room`.
template <typename T>
Sent try_send_or_keep(const channel::Sender<T>& tx, T& value) {
  auto sent = tx.try_send(std::move(value));
  if (sent) return Sent::Yes;
  value = std::move(sent.error().value);
  return sent.error().reason == channel::SendFailure::Full ? Sent::Full : Sent::Gone;
}

// The send that waits for room, in a coroutine of its own: the run's frame
// stays small for the usual case of a channel with room.
template <typename T>
asio::awaitable<Sent> send_when_room(channel::Sender<T> tx, T value) {
  auto send = tx.async_send(std::move(value));
  auto sent = co_await std::move(send);
  co_return sent ? Sent::Yes : Sent::Gone;
}

// Gives the NPU thread back with its batch's lists emptied, for the next
// batch. The scheduler's channel has room but when runs end in a burst: then
// the send that waits is left in `wait` (the value in its own frame, not the
// run's).
Sent give_back(SchedulerSender sched_tx, std::unique_ptr<NpuThread> thread,
               std::optional<asio::awaitable<Sent>>& wait) {
  InferenceBatch& lists = thread->batch;
  lists.contexts.clear();
  lists.inputs.clear();
  lists.reply_txs.clear();
  lists.output_selections.clear();
  lists.answers.clear();
  SchedulerEvent completed{InferenceCompleted{std::move(thread)}};
  Sent sent = try_send_or_keep(sched_tx, completed);
  if (sent == Sent::Full) wait.emplace(send_when_room(std::move(sched_tx), std::move(completed)));
  return sent;
}

}  // namespace

InferenceRun::InferenceRun(std::uint64_t run_id, std::unique_ptr<NpuThread> npu_thread,
                           SchedulerSender sched_tx, std::uint64_t model_index)
    : held_(std::move(npu_thread)),
      thread_(held_thread(held_)),
      graph_(thread_.graph),
      dynamic_batch_size_(graph_->dynamic_batch_size) {
  begin(run_id, model_index, sched_tx);
}

void InferenceRun::begin(std::uint64_t run_id, std::uint64_t model_index,
                         SchedulerSender& sched_tx) {
  id_ = run_id;
  model_index_ = model_index;
  live_works_ = 0;
  on_its_own_ = false;
  next_step_ = false;
  failure_.reset();
  collected_ = 0;
  reset_books();
  // Taken last: a run that cannot begin leaves the sender with its caller.
  sched_tx_ = std::move(sched_tx);
}

void InferenceRun::reset_books() {
  // A job left by a run that never ran it would report into this run.
  thread_.next_cpu_jobs.clear();
  RunBooks& b = books();
  if (!b.event_tx || !b.event_rx) {
    std::tie(b.event_tx, b.event_rx) = channel::unbounded<RunEvent>();
  } else {
    // Reports the last run sent itself and never needed (an alias task's, a
    // CPU task's outputs past the eighth) would read as this run's.
    // Ready without the lock when one is queued (the books hold a sender).
    while (b.event_rx.ready() && b.event_rx.try_recv()) {
    }
  }
  b.inbox.clear();
  b.required.reset(graph_->required_tensors);
  b.notified_tasks.reset(graph_->tasks.size());
  b.task_state.assign(graph_->tasks.size(), 0);
  b.works.clear();
  b.lent.clear();
  b.remaining_outputs.clear();
  for (std::uint32_t t : model_outputs(*graph_, model_index_))
    if (std::find(b.remaining_outputs.begin(), b.remaining_outputs.end(), t) ==
        b.remaining_outputs.end())
      b.remaining_outputs.push_back(t);
}

bool InferenceRun::take_over(std::uint64_t run_id, std::unique_ptr<NpuThread>& npu_thread,
                             SchedulerSender& sched_tx) {
  InferenceRun* run = t_giving_back;
  if (run == nullptr || run->phase_ != RunPhase::GivingBack || !npu_thread ||
      npu_thread.get() != &run->thread_)
    return false;
  // A batch that could not begin takes the usual way, to its usual stop.
  if (!has_output_list(*run->graph_, npu_thread->batch.model_index)) return false;
  const std::uint64_t model_index = npu_thread->batch.model_index;
  run->held_ = std::move(npu_thread);
  try {
    run->begin(run_id, model_index, sched_tx);
  } catch (const std::bad_alloc&) {
    // The thread goes the usual way, whose run meets the same shortage.
    OSK_WARN("oskavel_rt_core::driver",
             "no memory to go on with run {} in the run that gave its NPU thread back; it "
             "starts as a run of its own",
             run_id);
    npu_thread = std::move(run->held_);
    return false;
  }
  t_giving_back = nullptr;  // one batch a give-back
  run->move_to(RunPhase::Feeding);
  run->start(run->thread_.batch);
  return true;
}

InferenceRun::~InferenceRun() = default;

const char* to_string(RunPhase phase) {
  switch (phase) {
    case RunPhase::Feeding:
      return "feeding";
    case RunPhase::Collecting:
      return "collecting";
    case RunPhase::Answering:
      return "answering";
    case RunPhase::Draining:
      return "draining";
    case RunPhase::CutOff:
      return "cut off";
    case RunPhase::GivingBack:
      return "giving back";
    case RunPhase::GivenBack:
      return "given back";
  }
  return "unknown";
}

void InferenceRun::refuse_move(RunPhase next) const {
  npu_utils::invariant_failed(
      fmt::format("run {} cannot go from {} to {}", id_, to_string(phase_), to_string(next)));
}

// --- pieces of work ---

std::shared_ptr<RunSink> InferenceRun::open_work(RunWork::Kind kind, std::uint32_t task,
                                                 std::span<const std::uint32_t> lent,
                                                 std::uint32_t answers) {
  auto work = static_cast<std::uint32_t>(books().works.size());
  books().works.push_back(RunWork{kind, task, true});
  ++live_works_;
  for (std::uint32_t t : lent) books().lent.emplace_back(work, t);
  return std::allocate_shared<RunSink>(SinkAllocator<RunSink>(books().sinks), books().event_tx,
                                       work, answers);
}

std::shared_ptr<RunSink> InferenceRun::open_task_work(const dag::Task& task,
                                                      std::span<const std::uint32_t> lent) {
  if (task.outputs.empty() || task.outputs.size() > npu::IoBatchArray::kCapacity)
    return open_work(RunWork::Kind::NpuTask, task.id, lent);
  auto work = static_cast<std::uint32_t>(books().works.size());
  books().works.push_back(RunWork{RunWork::Kind::NpuTask, task.id, true});
  ++live_works_;
  for (std::uint32_t t : lent) books().lent.emplace_back(work, t);
  npu::IoBatchArray own;
  for (std::uint32_t t : task.outputs) own.push(t);
  return std::allocate_shared<RunSink>(SinkAllocator<RunSink>(books().sinks), books().event_tx,
                                       work, own);
}

void InferenceRun::work_done(std::uint32_t work) {
  if (work >= books().works.size() || !books().works[work].live)
    npu_utils::invariant_failed(fmt::format("work {} of run {} ended twice", work, id_));
  RunWork& w = books().works[work];
  w.live = false;
  --live_works_;
  if (w.kind != RunWork::Kind::NpuTask) return;
  // A started task whose outputs never came holds its operand token still.
  if ((books().task_state[w.task] & kStartFailed) != 0 || !books().notified_tasks.insert(w.task))
    return;
  thread_.npu_api->release_operand_slot();
}

bool InferenceRun::lent_to_live_work(std::uint32_t tensor) const {
  if (live_works_ == 0) return false;
  return std::any_of(books().lent.begin(), books().lent.end(), [&](const auto& p) {
    return p.second == tensor && books().works[p.first].live;
  });
}

// --- failure ---

void InferenceRun::fail(RuntimeErrorKind error, const std::string& log_text) {
  if (failure_) {
    // The first failure answers the requests; later ones only leave a line.
    rt_logf(LogLevel::Debug, kInferenceTarget, "[Run {}] also: {}", id_, log_text);
    return;
  }
  rt_log(LogLevel::Error, kInferenceTarget, log_text);
  failure_ = std::make_unique<RuntimeErrorKind>(std::move(error));
}

void InferenceRun::fail_run(const std::string& text) {
  fail(RuntimeErrorKind::from(
           DeviceAccessError::operation_failed(thread_.npu_api->device_id(), text)),
       text);
}

void InferenceRun::fail_invariant(const std::string& text) {
  fail(RuntimeErrorKind::from(DeviceAccessError::text(DeviceAccessError::Kind::FatalError, text)),
       text);
}

// --- the task ---

asio::awaitable<void> InferenceRun::run(InferenceRun self) {
  // The record stays put while the run lives: the batch is named, not moved.
  InferenceBatch& batch = self.thread_.batch;
  self.start(batch);
  // Collecting events until every output is present (or the run has
  // failed), answering, draining events until everything started has ended
  // (a late commit or read would land in the next run's DRAM and buffers),
  // giving the thread back; a batch handed over in the give-back is the next
  // round, from its feeding on. One place takes every event: each value a coroutine keeps across a
  // suspension takes room in its frame, and a frame over 1 KiB misses the
  // allocator's per-thread cache on every run.
  std::expected<RunEvent, channel::RecvError> event = std::unexpected(channel::RecvError::Empty);
  std::size_t output_count = 0;
  for (;;) {
    if (self.next_step_) {
      if (!self.on_its_own_) {
        // Out of the scheduler's step that started the run, which goes on;
        // a worker's deferred continuation stays with that worker (no wake).
        auto leave = async_runtime::defer_resumption();
        co_await std::move(leave);
        self.on_its_own_ = true;
      }
      self.run_next_step();
    }
    if (self.phase_ == RunPhase::Collecting && self.outputs_settled())
      self.move_to(RunPhase::Answering);
    if (self.phase_ == RunPhase::Answering || self.phase_ == RunPhase::CutOff) {
      std::vector<OutputItem> items = self.answer_items(batch);
      output_count = self.collected_;
      for (std::size_t i = 0; i < batch.reply_txs.size(); ++i) {
        OutputSender reply = std::move(batch.reply_txs[i]);  // dropped after its send
        // With room in the channel the answer goes without suspending the run.
        Sent sent = try_send_or_keep(reply, items[i]);
        if (sent == Sent::Full) {
          // Each awaitable is named before it is awaited (g++ 12 destroys the
          // temporaries of a co_await expression twice).
          auto send = send_when_room(std::move(reply), std::move(items[i]));
          sent = co_await std::move(send);
        }
        if (sent != Sent::Yes) rt_log(LogLevel::Warn, kInferenceTarget, "fail to send the event");
      }
      batch.reply_txs.clear();
      // The list's room serves the next batch on this thread.
      items.clear();
      batch.answers = std::move(items);
      self.move_to(self.phase_ == RunPhase::CutOff || self.live_works_ == 0 ? RunPhase::GivingBack
                                                                            : RunPhase::Draining);
    } else if (self.phase_ == RunPhase::Draining && self.live_works_ == 0) {
      self.move_to(RunPhase::GivingBack);
    }
    if (self.phase_ == RunPhase::GivingBack) {
      const std::uint64_t id = self.id_;
      // The run's span ends with its work, before the thread goes back.
      self.span_ = oskavel_telemetry::Span();
      // The requests' share of the spinners stays until the run's task ends,
      // as the batch did when the task held it.
      async_runtime::InFlight in_flight = std::move(batch.in_flight);
      std::optional<asio::awaitable<Sent>> wait_for_room;
      // The scheduler, resumed inside the send, may hand this thread's next
      // batch straight back (take_over): it begins there, in the scheduler's
      // step, as a new run would, and goes on as this task's next round.
      InferenceRun* const outer = std::exchange(t_giving_back, &self);
      Sent returned = give_back(std::move(self.sched_tx_), std::move(self.held_), wait_for_room);
      t_giving_back = outer;
      if (self.phase_ != RunPhase::GivingBack) {  // taken over: collecting the next batch
        rt_logf(LogLevel::Trace, kInferenceTarget, "InferenceRun {} has emitted {} outputs", id,
                output_count);
        // Out of the scheduler's step now. A job of the new batch to run here
        // still goes behind what was queued meanwhile, as a new run's would.
        self.on_its_own_ = self.runtime_ == nullptr || self.runtime_->nothing_queued();
        continue;
      }
      self.move_to(RunPhase::GivenBack);
      if (wait_for_room) returned = co_await std::move(*wait_for_room);
      if (returned != Sent::Yes) {
        rt_log(LogLevel::Error, kInferenceTarget, "fail to send the event");
        co_return;
      }
      rt_logf(LogLevel::Trace, kInferenceTarget, "InferenceRun {} has emitted {} outputs", id,
              output_count);
      co_return;
    }
    // Collecting or draining: the run's own reports first, as they came
    // before anything in its channel. Handled out of the frame, in their
    // slots.
    if (!self.books().inbox.empty()) {
      self.take_own_report();
      continue;
    }
    // An event already queued is taken without suspending. Not ready is an
    // empty channel (the run holds a sender): the receive that waits looks
    // again under the lock.
    if (self.books().event_rx.ready()) event = self.books().event_rx.try_recv();
    if (!event) {
      auto receive = self.books().event_rx.async_recv();
      event = co_await std::move(receive);
      self.on_its_own_ = true;
    }
    if (!event) {
      self.move_to(self.phase_ == RunPhase::Collecting ? RunPhase::CutOff : RunPhase::GivingBack);
      continue;
    }
    // Handled in place; what it still holds goes now, as a moved-in one would.
    if (self.phase_ == RunPhase::Draining)
      self.drain_event_logged(std::move(*event));
    else
      self.take_event(std::move(*event));
    event = std::unexpected(channel::RecvError::Empty);
  }
}

void InferenceRun::run_next_step() {
  // Out of the coroutine: its frame stays as small as it was.
  OwnSteps own(books());
  next_step_ = false;
  // What this worker queued meanwhile without a wake-up (other runs left
  // the scheduler's step too) goes on elsewhere while the jobs run here.
  if (runtime_ != nullptr) runtime_->hand_off_queued();
  // A job's report goes to the inbox: no job is added while these run.
  for (auto& [work, job] : thread_.next_cpu_jobs) {
    // As the blocking pool would: an escaping error is logged, the run goes on.
    try {
      run_job(work, std::move(job));
    } catch (const std::exception& e) {
      OSK_ERROR("oskavel_rt_core::async_runtime", "a blocking job ended with an error: {}",
                e.what());
    } catch (...) {
      OSK_ERROR("oskavel_rt_core::async_runtime", "a blocking job ended with an error");
    }
    work = nullptr;  // the work's sink goes after its job, as on the pool
  }
  thread_.next_cpu_jobs.clear();
}

void InferenceRun::start(InferenceBatch& batch) {
  runtime_ = async_runtime::AsyncRuntime::current();
  if (oskavel_telemetry::Span span =
          OSK_INFO_SPAN("telemetry", "run",
                        (("name", oskavel_telemetry::deferred<inference_name>(graph_, *graph_)),
                         ("cat", oskavel_telemetry::StaticText("Runtime")),
                         ("driver", oskavel_telemetry::StaticText("event_driven")),
                         ("span_type", oskavel_telemetry::StaticText("async")),
                         ("model_id", oskavel_telemetry::deferred<model_id_of>(graph_, *graph_))));
      !span.is_disabled())
    span_ = std::move(span);
  auto in_run = span_.enter();
  OwnSteps own(books());
  try {
    auto ready = feed_inputs(std::move(batch.inputs));
    if (ready && !failed()) submit_tasks(*ready);
  } catch (const std::exception& e) {
    // An invariant stop (or no memory) fails the run; it never ends the task.
    fail_invariant(e.what());
  }
  move_to(RunPhase::Collecting);
}

bool InferenceRun::outputs_settled() {
  if (failed() || books().remaining_outputs.empty()) return true;
  if (live_works_ != 0 || !books().inbox.empty() || books().event_rx.len() != 0) return false;
  // Nothing started is still out, yet outputs are missing.
  auto in_run = span_.enter();
  std::vector<std::uint32_t> missing(books().remaining_outputs.begin(),
                                     books().remaining_outputs.end());
  std::sort(missing.begin(), missing.end());
  fail_run(fmt::format("[Run {}] no work left to produce output tensors {}", id_,
                       npu_utils::debug(missing)));
  return true;
}

void InferenceRun::take_event(RunEvent&& event) {
  auto in_run = span_.enter();
  OwnSteps own(books());
  // An NPU task's last answer ends its work after the answer is taken (the
  // tensors marked, the tasks they make ready started), where its own end
  // report came before.
  std::optional<std::uint32_t> task_end;
  if (event.ends_work && std::holds_alternative<npu::NpuEvent>(event.body) &&
      std::get<npu::NpuEvent>(event.body).kind == npu::NpuEvent::Kind::TensorsReady &&
      *event.ends_work < books().works.size() &&
      books().works[*event.ends_work].kind == RunWork::Kind::NpuTask)
    task_end = std::exchange(event.ends_work, std::nullopt);
  try {
    // Nothing below handles another event before `ready` is used up.
    std::vector<std::uint32_t>& ready = books().ready;
    ready.clear();
    {
      auto span = OSK_DEBUG_SPAN("telemetry", "handle_commit_data",
                                 (("name", oskavel_telemetry::StaticText("HandleCommitData")),
                                  ("cat", oskavel_telemetry::StaticText("Runtime"))));
      auto entered = std::move(span).enter();
      auto present = handle_event(std::move(event));
      if (present && !failed()) mark_tensors_ready(present->first.values(), present->second, ready);
    }
    // Tasks made ready by the last output are not started.
    if (!failed() && !books().remaining_outputs.empty()) submit_tasks(ready);
  } catch (const std::exception& e) {
    fail_invariant(e.what());
  }
  if (!task_end) return;
  try {
    work_done(*task_end);
  } catch (const std::exception& e) {
    fail_invariant(e.what());
  }
}

std::vector<OutputItem> InferenceRun::answer_items(InferenceBatch& batch) {
  auto in_run = span_.enter();
  std::vector<OutputItem> items;
  try {
    items = answers(batch);
  } catch (const std::exception& e) {
    fail_invariant(e.what());
    items = failure_answers(std::move(batch.contexts));
  }
  if (items.size() < batch.reply_txs.size()) {
    // A batch with fewer contexts than reply senders: those requests still
    // hear that it failed, without a context.
    if (!failed()) fail_invariant("a batch has fewer contexts than requests");
    while (items.size() < batch.reply_txs.size())
      items.emplace_back(std::unexpected(OutputFailure{npu::HostBuffer(), *failure_}));
  }
  return items;
}

void InferenceRun::take_own_report() {
  // Handled where it is, and popped after: the reports it leads to take
  // the slots behind it.
  RunEvent& event = books().inbox.front();
  if (phase_ == RunPhase::Draining)
    drain_event_logged(std::move(event));
  else
    take_event(std::move(event));
  books().inbox.pop();
}

void InferenceRun::drain_event_logged(RunEvent&& event) {
  auto in_run = span_.enter();
  OwnSteps own(books());
  try {
    drain_event(std::move(event));
  } catch (const std::exception& e) {
    rt_logf(LogLevel::Error, kInferenceTarget, "[Run {}] {}", id_, e.what());
  }
}

void InferenceRun::drain_event(RunEvent&& event) {
  if (auto* npu = std::get_if<npu::NpuEvent>(&event.body);
      npu && npu->kind == npu::NpuEvent::Kind::TensorsReady) {
    // Its tensors first, as its task's own end report came after them.
    for (std::uint32_t t : npu->indices.values()) notify_first_output(t);
    if (event.ends_work) work_done(*event.ends_work);
    return;
  }
  if (event.ends_work) work_done(*event.ends_work);
  if (auto* done = std::get_if<WorkDone>(&event.body)) return work_done(done->work);
  if (auto* cpu = std::get_if<CpuTaskDone>(&event.body)) {
    // The map goes back to the pool without the run's buffers; the late
    // outputs are dropped.
    const dag::Task& task = graph_->tasks.at(cpu->task_id);
    for (std::uint32_t i : task.inputs) {
      auto t = cpu->outputs.tensors.get_mut(npu_ir_common::TensorIndex{i});
      if (t) (*t)->buffer_mut() = npu_ir_common::Buffer();
    }
    thread_.cpu_tensor_pool.push_back(std::move(cpu->outputs.tensors));
    return;
  }
  auto& e = std::get<npu::NpuEvent>(event.body);
  switch (e.kind) {
    case npu::NpuEvent::Kind::TensorsReady:
      for (std::uint32_t t : e.indices.values()) notify_first_output(t);
      return;
    case npu::NpuEvent::Kind::TaskFailed:
      if (!e.indices.empty()) books().task_state.at(e.indices.values()[0]) |= kStartFailed;
      [[fallthrough]];
    case npu::NpuEvent::Kind::Failed:
      rt_logf(LogLevel::Debug, kInferenceTarget, "[Run {}] after the answers: {}", id_, e.error);
      return;
  }
}

// --- answers ---

void InferenceRun::output_list(std::vector<std::optional<std::vector<std::uint32_t>>>& selections,
                               std::vector<std::uint32_t>& list) const {
  bool any_selection = false, any_whole = false;
  for (const auto& s : selections) (s ? any_selection : any_whole) = true;
  std::span<const std::uint32_t> all = model_outputs(*graph_, model_index_);
  list.clear();
  auto add = [&](std::uint32_t t) {
    if (std::find(list.begin(), list.end(), t) == list.end()) list.push_back(t);
  };
  if (!any_selection) {
    for (std::uint32_t t : all) add(t);
    return;
  }
  // A request without a selection among requests with one still gets every
  // output of the model: it is cut by the model's list.
  if (any_whole)
    for (auto& s : selections)
      if (!s) s.emplace(all.begin(), all.end());
  for (const auto& s : selections)
    for (std::uint32_t t : *s) add(t);
}

std::vector<OutputItem> InferenceRun::failure_answers(std::vector<npu::HostBuffer> contexts) const {
  std::vector<OutputItem> items;
  items.reserve(contexts.size());
  for (auto& c : contexts)
    items.emplace_back(std::unexpected(OutputFailure{std::move(c), *failure_}));
  return items;
}

std::vector<OutputItem> InferenceRun::answers(InferenceBatch& batch) {
  if (failed()) return failure_answers(std::move(batch.contexts));
  // Only the answers read the selections.
  auto selections = std::move(batch.output_selections);
  std::vector<std::uint32_t>& list = books().answered;
  output_list(selections, list);
  dynamic_batching::BatchedOutputs collected;
  collected_ = list.size();
  // An output still read or written by work in flight goes as a copy.
  auto outputs = collect_output_buffers(list, thread_.host_buffers,
                                        [this](std::uint32_t t) { return lent_to_live_work(t); });
  if (!outputs) {
    fail_invariant(outputs.error());
    return failure_answers(std::move(batch.contexts));
  }
  collected.outputs = std::move(*outputs);
  collected.contexts = std::move(batch.contexts);
  std::vector<OutputItem> items = std::move(batch.answers);
  items.clear();
  std::expected<std::vector<OutputEvent>, std::string> split;
  try {
    split = dynamic_batching::split_batch_outputs(dynamic_batch_size_, collected, selections);
  } catch (...) {
    batch.contexts = std::move(collected.contexts);  // still there to answer with
    throw;
  }
  if (!split) {
    fail_run(split.error());
    return failure_answers(std::move(collected.contexts));
  }
  // The lists (their contents taken) go back with the thread for the next
  // batch.
  batch.contexts = std::move(collected.contexts);
  batch.output_selections = std::move(selections);
  items.reserve(split->size());
  for (auto& e : *split) items.emplace_back(std::move(e));
  return items;
}

}  // namespace oskavel_rt_core::driver
