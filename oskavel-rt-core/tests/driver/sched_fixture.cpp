// The held-run double and the scheduler session fixture.
#include "oskavel-rt-core/tests/driver/sched_fixture.h"

#include <gtest/gtest.h>

#include <asio/use_awaitable.hpp>

#include "npu-utils/src/invariant.h"
#include "oskavel-telemetry/src/macros.h"

// g++ 12 at -O1 reports the sized operator delete of Asio's coroutine frames
// as mismatched with their operator new once both are inlined here (a false
// positive: the frame's own pair is used). For this file only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace oskavel_rt_core::driver::sched_testing {

namespace {

npu::HostBuffer text(const std::string& s) {
  return npu::HostBuffer::copy_of({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

// One run of the double: record, wait for release, answer, give back.
asio::awaitable<void> held_run(std::shared_ptr<HeldRuns::State> state, RunStart start,
                               channel::Receiver<bool> gate) {
  // The starter leaves `gate` empty when runs are not held, and such a run goes straight to its
  // answers.
  if (gate) {
    auto released = gate.async_recv();
    (void)co_await std::move(released);
  }
  // `batch` refers into the NPU thread that `start` owns, so the thread may be moved out only
  // after the last answer is sent.
  InferenceBatch& batch = start.npu_thread->batch;
  for (std::size_t i = 0; i < batch.reply_txs.size(); ++i) {
    OutputEvent event;
    event.context = std::move(batch.contexts[i]);
    // The single output byte is the run id cut to eight bits: run 3 answers 3, run 258 answers 2.
    event.outputs.emplace_back(0, npu::HostBuffer::copy_of(std::vector<std::uint8_t>{
                                      static_cast<std::uint8_t>(start.run_id)}));
    auto sending = batch.reply_txs[i].async_send(OutputItem(std::move(event)));
    (void)co_await std::move(sending);
  }
  {
    // The lock ends before the next `co_await`, since a suspended coroutine may resume on another
    // thread and a std::mutex must be unlocked by the thread that locked it. Counting before the
    // thread is given back means a run started on that same thread already sees this one in
    // `completed_before`.
    std::lock_guard lock(state->mutex);
    ++state->completed;
  }
  state->changed.notify_all();
  auto done =
      start.sched_tx.async_send(SchedulerEvent{InferenceCompleted{std::move(start.npu_thread)}});
  (void)co_await std::move(done);
}

}  // namespace

// Bases lie 0x10000 apart (0x10000, 0x20000, ...), so the 0x1000-byte ranges built from them never
// overlap and a base identifies its thread in a RunRecord.
std::uint64_t thread_base(std::size_t i) {
  return 0x10000 * (i + 1);
}

// The caller must hold `mutex`. Whichever of starter and release comes first creates the channel,
// and its one place keeps an early release until the run waits for it. The maps keep their own
// ends; callers get copies.
std::pair<channel::Sender<bool>, channel::Receiver<bool>> HeldRuns::State::gate(
    std::uint64_t run_id) {
  if (!gates_tx.contains(run_id)) {
    auto [tx, rx] = channel::bounded<bool>(1);
    gates_tx.emplace(run_id, std::move(tx));
    gates_rx.emplace(run_id, std::move(rx));
  }
  return {gates_tx.at(run_id), gates_rx.at(run_id)};
}

// The lambda shares ownership of the state, so the starter and its runs may outlive the HeldRuns
// object.
RunStarter HeldRuns::starter() const {
  return [state = state_](RunStart&& start) {
    {
      std::lock_guard lock(state->mutex);
      // The exchange reads and clears the flag together, so one fail_next_start call affects one
      // start.
      if (std::exchange(state->fail_next, false))
        npu_utils::invariant_failed("the run could not be started");
    }
    // Everything is copied out here because held_run later moves the contexts and the thread away.
    RunRecord record;
    record.run_id = start.run_id;
    record.npu_thread = start.npu_thread->dram_range.base;
    record.model_index = start.npu_thread->batch.model_index;
    for (const auto& c : start.npu_thread->batch.contexts)
      record.contexts.emplace_back(c.data(), c.data() + c.len());
    for (const auto& [t, b] : start.npu_thread->batch.inputs)
      record.inputs.emplace_back(t, std::vector<std::uint8_t>(b.bytes().begin(), b.bytes().end()));
    channel::Receiver<bool> gate;
    {
      // Reading `completed` and appending the record under one lock keeps the records in step with
      // the count: a start after two finished runs records 2.
      std::lock_guard lock(state->mutex);
      record.completed_before = state->completed;
      state->records.push_back(std::move(record));
      if (state->hold) gate = state->gate(start.run_id).second;
    }
    // Waiters may wake before the run is spawned; a release sent that early is kept in the gate.
    state->changed.notify_all();
    auto* rt = async_runtime::AsyncRuntime::current();
    ASSERT_NE(rt, nullptr) << "runs start on the runtime's threads";
    rt->spawn(held_run(state, std::move(start), std::move(gate)), "held run");
  };
}

bool HeldRuns::wait_started(std::size_t n) const {
  std::unique_lock lock(state_->mutex);
  // The count covers all starts so far, so with three runs recorded, asking for 3 returns at once
  // and asking for 4 waits for one more.
  return state_->changed.wait_for(lock, kDeadline, [&] { return state_->records.size() >= n; });
}

void HeldRuns::fail_next_start() const {
  std::lock_guard lock(state_->mutex);
  state_->fail_next = true;
}

// try_send does not block while the mutex is held; a second release finds the one place full if
// the first is still unread, and adds nothing.
void HeldRuns::release(std::uint64_t run_id) const {
  std::lock_guard lock(state_->mutex);
  (void)state_->gate(run_id).first.try_send(true);
}

std::vector<RunRecord> HeldRuns::records() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

std::size_t HeldRuns::completed() const {
  std::lock_guard lock(state_->mutex);
  return state_->completed;
}

SchedSession::SchedSession(SessionOptions options) : runs(options.hold_runs) {
  runtime = async_runtime::AsyncRuntime::start({.name = "sched-test", .worker_threads = 4});
  auto [req_tx, req_rx] = channel::bounded<InferenceRequest>(options.request_capacity);
  auto [shut_tx, shut_rx] = channel::bounded<ShutdownSignal>(1);
  auto [coord_tx, coord_rx] = channel::bounded<CoordinatorEvent>(16);
  // Being unbounded, this channel lets runs send answers without waiting for a test to read them.
  auto [out_tx, out_rx] = channel::unbounded<OutputItem>();
  request_tx = std::move(req_tx);
  shutdown_tx = std::move(shut_tx);
  coordinator_rx = std::move(coord_rx);
  output_tx = std::move(out_tx);
  output_rx = std::move(out_rx);
  session_id.bytes = {0xab, 0xcd, 0x01, 0x23, 0x45, 0x67, 0x89, 0xef};

  // The threads share one graph whose release is logged: tests see when
  // the scheduler has given every thread back.
  std::shared_ptr<const dag::ModelEntry> graph(new dag::ModelEntry(), [](const dag::ModelEntry* g) {
    OSK_INFO(kFixtureTarget, "NPU threads released");
    delete g;
  });
  std::deque<NpuThread> threads;
  for (std::size_t i = 0; i < options.npu_threads; ++i) {
    NpuThread t;
    t.dram_range = {thread_base(i), thread_base(i) + 0x1000};
    // The constructor's own reference to the graph ends on return; from then on the threads'
    // copies decide when the release is logged.
    t.graph = graph;
    threads.push_back(std::move(t));
  }
  Scheduler scheduler = Scheduler::create(std::move(threads), session_id, std::move(coord_tx),
                                          options.models, std::move(options.batching));
  // The starter has to be set before the scheduler is moved into its coroutine below.
  scheduler.set_run_starter(runs.starter());
  runtime->spawn(Scheduler::run(std::move(scheduler), std::move(req_rx), options.sched_capacity,
                                std::move(shut_rx)),
                 "scheduler");
}

// The fixture's senders go first, so that they no longer keep those channels open while the
// runtime shuts down. `output_rx` lives until after the body, so answers sent meanwhile still have
// a receiver.
SchedSession::~SchedSession() {
  request_tx.reset();
  shutdown_tx.reset();
  runtime->shutdown();
}

InferenceRequest SchedSession::request(const std::string& tag, std::uint64_t model_index,
                                       std::size_t input_len, std::uint8_t fill) const {
  InferenceRequest r;
  r.model_index = model_index;
  r.context = text(tag);
  r.inputs.emplace_back(1, npu::HostBuffer::copy_of(std::vector<std::uint8_t>(input_len, fill)));
  // All requests share one answer channel, so tests tell answers apart by the context tag.
  r.reply_tx = output_tx;
  return r;
}

void SchedSession::send(InferenceRequest request) const {
  ASSERT_TRUE(request_tx.send(std::move(request)).has_value());
}

void SchedSession::signal(ShutdownSignal s) const {
  ASSERT_TRUE(shutdown_tx.send(s).has_value());
}

OutputItem SchedSession::next_answer() const {
  // The outer optional tells whether an answer came in time, the inner expected whether it holds
  // outputs or a failure. After a timeout the returned failure has an empty context, which
  // context_of turns into an empty string.
  auto item = output_rx.recv_for(kDeadline);
  if (!item) {
    ADD_FAILURE() << "no answer before the deadline";
    return std::unexpected(OutputFailure{
        {}, RuntimeErrorKind::with_text(RuntimeErrorKind::Kind::RuntimeError, "deadline")});
  }
  return std::move(*item);
}

std::string SchedSession::context_of(const OutputItem& item) {
  const npu::HostBuffer& c = item ? item->context : item.error().context;
  return {c.data(), c.data() + c.len()};
}

bool SchedSession::terminated(std::chrono::milliseconds within) const {
  // Each call takes at most one event from the channel, and an event of another kind or session
  // gives false without further waiting.
  auto event = coordinator_rx.recv_for(within);
  return event && event->kind == CoordinatorEvent::Kind::Terminated && event->session == session_id;
}

}  // namespace oskavel_rt_core::driver::sched_testing

#pragma GCC diagnostic pop
