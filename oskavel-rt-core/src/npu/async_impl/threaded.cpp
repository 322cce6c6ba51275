// The threaded NPU API: start, requests, task starts and stop.
#include "oskavel-rt-core/src/npu/async_impl/threaded.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include "npu-utils/src/invariant.h"
#include "npu-utils/src/mutex.h"
#include "oskavel-rt-core/src/log.h"
#include "oskavel-rt-core/src/npu/async_impl/commit_thread.h"
#include "oskavel-rt-core/src/npu/async_impl/log_target.h"

namespace oskavel_rt_core::npu {
namespace {

void fail_tensors(const EventSender& events, IoBatchArray idx, const std::string& reason) {
  if (!events.send(NpuEvent::failed(idx, reason)))
    rt_log(LogLevel::Warn, kThreadedLogTarget, "fail to send the event");
}

void task_failed(const EventSender& events, std::uint32_t task_id, std::string reason) {
  if (!events.send(NpuEvent::task_failed(task_id, std::move(reason))))
    rt_log(LogLevel::Warn, kThreadedLogTarget, "fail to send the event");
}

// Hands waits to the commit thread as one Wait message (also an empty one),
// waiting for room in its channel; once the thread has ended they are
// answered here.
void send_commit_waits(const channel::Sender<CommitRequest>& commits, const DeviceHealth& health,
                       std::vector<WaitRequest> waits) {
  if (auto failure = health.failure()) return fail_waits(waits, *failure);
  if (auto r = commits.send(CommitRequest{CommitRequest::Kind::Wait, std::move(waits), {}, {}}); !r)
    fail_waits(r.error().value.requests,
               health.failure().value_or("the NPU API stopped before the output was committed"));
}

// Takes back the waits of a task that did not start (`waited`: it had
// some): the commit thread drops those answering to `events` unanswered.
void withdraw_commit_waits(const channel::Sender<CommitRequest>& commits, bool waited,
                           const EventSender& events) {
  // A thread that has ended answered them already.
  if (waited) (void)commits.send(CommitRequest{CommitRequest::Kind::Withdraw, {}, {}, events});
}

// Sends a task's operand words (its waits went to the commit thread
// before). A failed start frees its slot (`free_slot`), takes the waits
// back and answers the run.
template <typename FreeSlot>
void send_operands_task(const OperandJob& job, FreeSlot&& free_slot,
                        const channel::Sender<CommitRequest>& commits, std::uint32_t task_id,
                        bool waited, const EventSender& events) {
  std::string error;
  try {
    if (auto failed = start_operand_job(job, task_id)) error = std::move(*failed);
  } catch (const npu_utils::InvariantViolation& e) {
    error = e.text();
  }
  if (error.empty()) return;
  rt_log(LogLevel::Error, kThreadedLogTarget, error);
  // The task never started: its slot is free again.
  free_slot();
  withdraw_commit_waits(commits, waited, events);
  task_failed(events, task_id, std::move(error));
}

// A task start that found no free operand slot: wait for one without
// holding a thread, then send the operand words on the blocking pool. (A
// free coroutine with by-value parameters: g++ 12.)
asio::awaitable<void> start_task(OperandJob job, channel::Sender<Unit> slot_tx,
                                 std::weak_ptr<channel::Receiver<Unit>> slot_rx,
                                 channel::Sender<CommitRequest> commits,
                                 asio::any_io_executor blocking,
                                 std::shared_ptr<std::atomic<std::size_t>> waiting,
                                 std::uint32_t task_id, bool waited, EventSender events) {
  auto take_slot = slot_tx.async_send(Unit{});  // named first: g++ 12 and co_await temporaries
  auto slot = co_await std::move(take_slot);
  waiting->fetch_sub(1, std::memory_order_acq_rel);
  if (!slot) {
    withdraw_commit_waits(commits, waited, events);
    task_failed(events, task_id,
                fmt::format("task {} not started: the NPU API has stopped", task_id));
    co_return;
  }
  asio::post(blocking,
             [job = std::move(job), slot_rx, commits, task_id, waited, events = std::move(events)] {
               auto free_slot = [&] {
                 if (auto rx = slot_rx.lock()) (void)rx->try_recv();
               };
               send_operands_task(job, free_slot, commits, task_id, waited, events);
             });
}

// Answers what is left in the I/O queue once its threads have ended.
void fail_leftovers(const channel::Receiver<IoRequest>& rx) {
  while (auto req = rx.try_recv()) {
    if (req->kind == IoRequest::Kind::Terminate) continue;
    fail_tensors(req->events, request_tensors(*req), "the NPU API has stopped");
  }
}

// Completes `done` once `expected` threads have acknowledged their
// Terminate (a closed acknowledgement channel counts for the rest).
asio::awaitable<void> await_acks(channel::Receiver<Unit> acks, std::size_t expected,
                                 channel::OneshotSender<Unit> done) {
  for (std::size_t i = 0; i < expected; ++i) {
    auto r = co_await acks.async_recv();
    if (!r) break;
  }
  if (!std::move(done).send(Unit{}))
    rt_log(LogLevel::Warn, kThreadedLogTarget, "fail to send the event");
}

// Completes `done` once both servers have stopped, after answering what is
// left in the I/O queue.
asio::awaitable<void> await_stop(channel::OneshotReceiver<Unit> io,
                                 channel::OneshotReceiver<Unit> commit,
                                 std::shared_ptr<channel::Receiver<IoRequest>> leftovers,
                                 channel::OneshotSender<Unit> done) {
  // Logged, not thrown: the stop goes on, and nothing can undo it. (The
  // receives named first: g++ 12 and co_await temporaries.)
  auto io_recv = io.async_recv();
  auto io_stopped = co_await std::move(io_recv);
  if (!io_stopped) rt_log(LogLevel::Error, kThreadedLogTarget, "failed to stop io server");
  auto commit_recv = commit.async_recv();
  auto commit_stopped = co_await std::move(commit_recv);
  if (!commit_stopped) rt_log(LogLevel::Error, kThreadedLogTarget, "failed to stop commit server");
  fail_leftovers(*leftovers);
  // Nobody listening is normal when the API is dropped without waiting.
  if (!std::move(done).send(Unit{}))
    rt_log(LogLevel::Debug, kThreadedLogTarget, "fail to send the event");
}

}  // namespace

std::expected<std::shared_ptr<AsyncNpuApiImpl>, RuntimeErrorKind> AsyncNpuApiImpl::create(
    std::shared_ptr<const RuntimeConfig> config, const device_api::DeviceFile& device,
    Executors executors, std::shared_ptr<ProfileSink> profiling) {
  // The configuration's own checks, for a record that was never validated.
  if (auto checked = config->check_limits(); !checked) return std::unexpected(checked.error());
  DeviceId id = DeviceId::from(device);
  auto opened = RawNpu::open(device);
  if (!opened) {
    auto kind = opened.error().kind() == HalError::Kind::FailedToLoadLibrary
                    ? NpuApiErrorKind::library_open_failed()
                    : NpuApiErrorKind::device_open_failed();
    return std::unexpected(RuntimeErrorKind::from(
        DeviceAccessError::open_failed(NpuApiError::from_hal(id, kind, opened.error()))));
  }
  std::uint32_t depth = (*opened)->config().operand_queue_depth();
  if (depth == 0)
    return std::unexpected(RuntimeErrorKind::with_text(RuntimeErrorKind::Kind::InvalidRuntimeConfig,
                                                       "capacity cannot be zero"));
  auto spawned = spawn_io_threads(*config, *opened);
  if (!spawned)
    return std::unexpected(RuntimeErrorKind::with_text(RuntimeErrorKind::Kind::InvalidRuntimeConfig,
                                                       std::move(spawned.error())));
  auto& io = *spawned;
  std::shared_ptr<AsyncNpuApiImpl> api(new AsyncNpuApiImpl());
  api->config_ = std::move(config);
  api->npu_ = std::move(*opened);
  api->health_ = std::make_shared<DeviceHealth>();
  api->executors_ = std::move(executors);
  {
    npu_utils::MutexLock lock(api->io_mutex_);
    api->io_tx_ = io.sender;
  }
  api->io_leftovers_ = std::make_shared<channel::Receiver<IoRequest>>(std::move(io.receiver));
  api->threads_ = std::move(io.threads);
  auto [commit_tx, commit_rx] =
      channel::bounded<CommitRequest>(api->config_->commit_channel_capacity);
  api->commit_tx_ = std::move(commit_tx);
  // Weak: the API goes with its owners, not with its commit thread.
  auto on_lost = [weak = std::weak_ptr<AsyncNpuApiImpl>(api)] {
    if (auto live = weak.lock()) live->give_up_device();
  };
  api->threads_.push_back(spawn_commit_thread(api->config_, api->npu_, std::move(commit_rx),
                                              io.sender, api->health_, on_lost));
  if (profiling) {
    auto profiler = NpuProfiler::activate(api->npu_, std::move(profiling));
    if (!profiler)
      return std::unexpected(RuntimeErrorKind::from(DeviceAccessError::open_failed(
          NpuApiError::from_hal(id, NpuApiErrorKind::other(), profiler.error()))));
    api->profiler_ = std::move(*profiler);
  }
  auto [slot_tx, slot_rx] = channel::bounded<Unit>(depth);
  {
    // Under the lock: the commit thread runs already, and a device lost now
    // drops the queue's ends (give_up_device).
    npu_utils::MutexLock lock(api->operand_mutex_);
    api->operand_tx_ = std::move(slot_tx);
    api->operand_rx_ = std::make_shared<channel::Receiver<Unit>>(std::move(slot_rx));
  }
  return api;
}

AsyncNpuApiImpl::~AsyncNpuApiImpl() {
  if (!stopped_) {
    // Never stopped: end the threads here, so none outlives the API.
    auto done = stop();
    (void)done;
  }
  join_threads();
}

void AsyncNpuApiImpl::join_threads() {
  for (auto& t : threads_) {
    if (!t.joinable()) continue;
    // The commit thread may hold the last reference while it gives the
    // device up; it ends right after, touching nothing of the API.
    if (t.get_id() == std::this_thread::get_id())
      t.detach();
    else
      t.join();
  }
  threads_.clear();
  if (io_leftovers_) fail_leftovers(*io_leftovers_);
}

std::expected<DramAreas, NpuApiError> AsyncNpuApiImpl::load(const ProgramView& program) {
  if (auto failure = health_->failure())
    return std::unexpected(
        NpuApiError(device_id(), NpuApiErrorKind::other(), OSKAVEL_HAL_NO_DEVICE));
  return load_program(npu_, profiler_.get(), program);
}

void AsyncNpuApiImpl::give_up_device() {
  {
    npu_utils::MutexLock lock(io_mutex_);
    if (stopped_.exchange(true)) return;  // the stop ends the threads
    for (std::size_t i = 0; i < config_->io_thread_num; ++i)
      (void)io_tx_.send(IoRequest{});  // Terminate, acknowledged to nobody
  }
  npu_utils::MutexLock lock(operand_mutex_);
  operand_rx_.reset();
  operand_tx_.reset();
}

void AsyncNpuApiImpl::send_io(IoRequest request) {
  if (auto failure = health_->failure()) {
    fail_tensors(request.events, request_tensors(request), *failure);
    return;
  }
  npu_utils::UniqueLock lock(io_mutex_);
  if (stopped_) {
    lock.unlock();
    fail_tensors(request.events, request_tensors(request), "the NPU API has stopped");
    return;
  }
  if (auto r = io_tx_.send(std::move(request)); !r) {
    lock.unlock();
    fail_tensors(r.error().value.events, request_tensors(r.error().value),
                 "fail to send the event");
  }
}

void AsyncNpuApiImpl::write(WriteSource src, std::uint64_t dest, TensorIndex index,
                            EventSender events) {
  std::vector<IoWriteRequestTensor> one;
  one.push_back(IoWriteRequestTensor{std::move(src), dest, index});
  write_batch(std::move(one), std::move(events));
}

void AsyncNpuApiImpl::write_batch(std::vector<IoWriteRequestTensor> requests, EventSender events) {
  if (requests.size() > IoBatchArray::kCapacity)
    npu_utils::invariant_failed("a write request holds at most 8 tensors");
  send_io(
      IoRequest{IoRequest::Kind::Write, {}, std::move(requests), {}, 0, {}, std::move(events), {}});
}

void AsyncNpuApiImpl::read(std::uint64_t src, std::span<std::uint8_t> dest, TensorIndex index,
                           EventSender events, bool loadable, std::uint64_t aligned_size) {
  std::vector<IoReadRequest> one{IoReadRequest{src, dest, index, aligned_size, loadable}};
  send_io(IoRequest{IoRequest::Kind::Read, std::move(one), {}, {}, 0, {}, std::move(events), {}});
}

void AsyncNpuApiImpl::spawn_submit(const DramAddressRange& area, const NpuTaskBody& task,
                                   std::uint32_t task_id, std::vector<WaitRequest> waits,
                                   EventSender events) {
  if (auto failure = health_->failure()) return task_failed(events, task_id, *failure);
  if (stopped_) return task_failed(events, task_id, "the NPU API has stopped");
  // The waits reach the commit thread before the operand words reach the
  // device: the thread waiting on the device then never meets a commit
  // whose wait is not on its channel yet (it would see that wait only
  // after its device wait, a slice later).
  // A task without waits sends no message (it is not a wait for commits).
  const bool waited = !waits.empty();
  if (waited) send_commit_waits(commit_tx_, *health_, std::move(waits));
  std::optional<std::string> failure;
  channel::Sender<Unit> slot_tx;
  std::weak_ptr<channel::Receiver<Unit>> slot_rx;
  {
    // A stop drops the queue's ends under the lock.
    npu_utils::UniqueLock lock(operand_mutex_);
    if (stopped_ || !operand_tx_) failure = "the NPU API has stopped";
    if (!failure) {
      // With a slot free and no earlier start waiting for one, the operand
      // words go out here: a start costs no thread hand-off, and the slot is
      // taken under the lock the queue's ends are dropped under, so neither
      // end is copied.
      if (waiting_starts_->load(std::memory_order_acquire) == 0 && operand_tx_.try_send(Unit{})) {
        lock.unlock();
        auto free_slot = [this]() EXCLUDES(operand_mutex_) {
          npu_utils::MutexLock relock(operand_mutex_);
          if (operand_rx_) (void)operand_rx_->try_recv();
        };
        return send_operands_task(OperandJob{area.base, profiler_, npu_, task}, free_slot,
                                  commit_tx_, task_id, waited, events);
      }
      slot_tx = operand_tx_;
      slot_rx = operand_rx_;
    }
  }
  if (failure) {
    withdraw_commit_waits(commit_tx_, waited, events);
    return task_failed(events, task_id, *failure);
  }
  // Otherwise the start queues behind the others for a slot.
  waiting_starts_->fetch_add(1, std::memory_order_acq_rel);
  asio::co_spawn(executors_.runtime,
                 start_task(OperandJob{area.base, profiler_, npu_, task}, std::move(slot_tx),
                            std::move(slot_rx), commit_tx_, executors_.blocking, waiting_starts_,
                            task_id, waited, std::move(events)),
                 asio::detached);
}

void AsyncNpuApiImpl::release_operand_slot() {
  npu_utils::MutexLock lock(operand_mutex_);
  if (!operand_rx_) return;  // stopped: no task is waiting for the slot
  if (!operand_rx_->try_recv()) npu_utils::invariant_failed("operand queue is empty");
}

std::size_t AsyncNpuApiImpl::operand_slots_in_use() const {
  npu_utils::MutexLock lock(operand_mutex_);
  return operand_tx_ ? operand_tx_.len() : 0;
}

void AsyncNpuApiImpl::register_commit_waits(std::vector<WaitRequest> requests) {
  send_commit_waits(commit_tx_, *health_, std::move(requests));
}

channel::OneshotReceiver<Unit> AsyncNpuApiImpl::wait_for_acks(channel::Receiver<Unit> acks,
                                                              std::size_t expected) {
  auto [done_tx, done_rx] = channel::oneshot<Unit>();
  if (executors_.runtime) {
    asio::co_spawn(executors_.runtime, await_acks(std::move(acks), expected, std::move(done_tx)),
                   asio::detached);
  } else {
    for (std::size_t i = 0; i < expected; ++i)
      if (!acks.recv()) break;
    (void)std::move(done_tx).send(Unit{});
  }
  return std::move(done_rx);
}

channel::OneshotReceiver<Unit> AsyncNpuApiImpl::stop_io_server() {
  auto [ack_tx, ack_rx] = channel::unbounded<Unit>();
  {
    npu_utils::MutexLock lock(io_mutex_);
    // Each Terminate is taken by one thread, which acknowledges and ends.
    for (std::size_t i = 0; i < config_->io_thread_num; ++i) {
      IoRequest t;
      t.kind = IoRequest::Kind::Terminate;
      t.ack = ack_tx;
      if (!io_tx_.send(std::move(t)))
        rt_log(LogLevel::Warn, kThreadedLogTarget, "fail to send the event");
    }
  }
  ack_tx.reset();
  return wait_for_acks(std::move(ack_rx), config_->io_thread_num);
}

channel::OneshotReceiver<Unit> AsyncNpuApiImpl::stop_commit_server() {
  auto [ack_tx, ack_rx] = channel::unbounded<Unit>();
  if (!commit_tx_.send(CommitRequest{CommitRequest::Kind::Terminate, {}, ack_tx, {}}))
    rt_log(LogLevel::Warn, kThreadedLogTarget, "fail to send the event");
  ack_tx.reset();
  return wait_for_acks(std::move(ack_rx), 1);
}

channel::OneshotReceiver<Unit> AsyncNpuApiImpl::stop() {
  auto [done_tx, done_rx] = channel::oneshot<Unit>();
  {
    // From here on requests are refused, so none lands behind the
    // Terminate requests unanswered.
    npu_utils::MutexLock lock(io_mutex_);
    if (stopped_.exchange(true)) {
      (void)std::move(done_tx).send(Unit{});
      return std::move(done_rx);
    }
  }
  auto io_done = stop_io_server();
  auto commit_done = stop_commit_server();
  if (profiler_) (void)profiler_->deactivate();
  // Task starts still waiting for a slot give up.
  {
    npu_utils::MutexLock lock(operand_mutex_);
    operand_rx_.reset();
    operand_tx_.reset();
  }
  if (executors_.runtime) {
    asio::co_spawn(
        executors_.runtime,
        await_stop(std::move(io_done), std::move(commit_done), io_leftovers_, std::move(done_tx)),
        asio::detached);
  } else {
    // Both waits were made here already.
    fail_leftovers(*io_leftovers_);
    (void)std::move(done_tx).send(Unit{});
  }
  return std::move(done_rx);
}

}  // namespace oskavel_rt_core::npu
