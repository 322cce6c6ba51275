// The single-thread NPU API's operations.
#include "oskavel-rt-core/src/npu/single_thread_impl.h"

#include "npu-utils/src/invariant.h"
#include "npu-utils/src/mutex.h"
#include "oskavel-rt-core/src/log.h"
#include "oskavel-rt-core/src/npu/async_impl/io_threads.h"
#include "oskavel-rt-core/src/npu/commit_faults.h"

namespace oskavel_rt_core::npu {
namespace {

// Carries out copies, task starts and commit waits on the thread that calls them and reports
// results as events through the caller's sender. The API object looks at the shared device health
// before a write, a read or a submit, then hands copies to the I/O submitter and wait requests to
// the commit server. The commit server matches commits to waiting requests under its lock and
// makes the output reads through that same submitter. Once a device is lost, the stored failure
// text answers later calls.
constexpr std::string_view kTarget = "oskavel_rt_core::npu::single_thread_impl";

// A failed send is only logged: the event is dropped and the caller carries on as if it had been
// delivered.
void answer(const EventSender& events, NpuEvent e) {
  if (!events.send(std::move(e))) rt_log(LogLevel::Warn, kTarget, "fail to send the event");
}

IoBatchArray one(TensorIndex i) {
  IoBatchArray a;
  a.push(i);
  return a;
}

}  // namespace

void SingleThreadIoSubmitter::write(WriteSource src, std::uint64_t dest, TensorIndex index,
                                    const EventSender& events) const {
  rt_logf(LogLevel::Trace, kTarget, "SingleThreadIoSubmitter::write(dest: {}, index: {})", dest,
          index);
  auto r = npu_->write_to_dram(src.bytes, dest);
  if (!r)
    return answer(events,
                  NpuEvent::failed(one(index),
                                   fmt::format("failed to write to DRAM (addr: {}, tensor: {}): {}",
                                               dest, index, npu_utils::debug(r.error()))));
  src.owned.reset();  // let go before the answer, as the I/O threads do
  answer(events, NpuEvent::ready(TensorPlacement::NpuDram, one(index)));
}

void SingleThreadIoSubmitter::read(std::span<const IoReadRequest> reads,
                                   const EventSender& events) const {
  serve_reads(*npu_, reads, events, "fail to read from DRAM");
}

SingleThreadCommitServer::SingleThreadCommitServer(std::shared_ptr<const RawNpu> npu,
                                                   const SingleThreadIoSubmitter& io,
                                                   std::uint64_t commit_batch_size,
                                                   DeviceHealth& health)
    : npu_(std::move(npu)),
      commit_batch_size_(commit_batch_size),
      health_(health),
      server_([&io](std::vector<IoReadRequest> reads, EventSender events,
                    std::vector<EventSender>) { io.read(reads, events); }) {}

// The lock is held through the whole wait, so a second caller blocks here until the first has
// left, and only then adds its requests.
void SingleThreadCommitServer::run(std::vector<WaitRequest> new_requests) {
  npu_utils::MutexLock lock(waiting_mutex_);
  if (!new_requests.empty())
    if (rt_log_enabled(LogLevel::Trace, kTarget))
      rt_log(LogLevel::Trace, kTarget, fmt::format("Received {}", to_string(new_requests)));
  // Looked at under the lock, so a call that was queued behind the one that lost the device sees
  // the failure. The new requests are added first because fail_waiting answers what is on the
  // waiting list.
  if (auto failure = health_.failure()) {
    server_.add_requests(std::move(new_requests));
    server_.fail_waiting(*failure);
    return;
  }
  // Taken by reference, so the emptied vector keeps its allocation and can be handed back for
  // reuse.
  server_.take_requests(new_requests);
  // The list's room serves this thread's next task start.
  keep_wait_list(std::move(new_requests));
  server_.flush();
  std::vector<CommitInfo> commits;
  commits.reserve(commit_batch_size_);
  const CommitFaults faults(npu_->device_id());
  while (server_.waiting() != 0) {
    rt_logf(LogLevel::Trace, kTarget,
            "CommitServer Stats {{ waiting_list:{}, io_requests: {}, commit_events: {} }}",
            server_.waiting(), server_.read_batches(), server_.event_batches());
    // The vector is reused between waits; without the clear, commits already matched would be
    // passed to on_commits again.
    commits.clear();
    auto got = npu_->wait_for_commit_all(kWaitSliceMs, commits);
    if (!got) {
      const HalError& e = got.error();
      // A time-out is the normal end of a quiet slice, not a fault. With slices of 100 ms, a
      // commit arriving after 250 ms is picked up by the third wait, the first two having timed
      // out.
      if (e.kind() == HalError::Kind::Hal && e.code() == OSKAVEL_HAL_TIMED_OUT) continue;
      auto decision = faults.on_failure(e);
      rt_log(LogLevel::Error, kTarget, decision.text);
      server_.flush();
      if (decision.action == CommitFaults::Action::DeviceLost) {
        // Lost for good: later calls are answered with the text, and the
        // handle closes now rather than with its last holder.
        health_.fail(decision.text);
        // Health is marked before the waiting requests are answered, so whoever reacts to a
        // failure by calling again already finds the device lost.
        server_.fail_waiting(decision.text);
        npu_->close();
        return;
      }
      // The device is kept here: only the requests now waiting fail, health stays as it was and
      // the next run waits on the device again.
      server_.fail_waiting(decision.text);
      return;
    }
    rt_logf(LogLevel::Trace, kTarget, "Received {} commits", *got);
    server_.on_commits(commits);
    server_.flush();
  }
}

std::expected<std::shared_ptr<SingleThreadNpuApiImpl>, NpuApiError> SingleThreadNpuApiImpl::create(
    std::shared_ptr<const RuntimeConfig> config, const device_api::DeviceFile& device,
    std::shared_ptr<ProfileSink> profiling) {
  // Taken before the first check because each error returned below carries it.
  DeviceId id = DeviceId::from(device);
  // Accepts 1 up to and including kMaxCommitBatchSize, and refuses anything else before the device
  // is opened. The commit server reserves its vector by this number.
  if (config->commit_batch_size == 0 ||
      config->commit_batch_size > RuntimeConfig::kMaxCommitBatchSize)
    return std::unexpected(NpuApiError(id, NpuApiErrorKind::other(), OSKAVEL_HAL_INVALID));
  auto opened = RawNpu::open(device);
  if (!opened)
    return std::unexpected(
        NpuApiError::from_hal(id, NpuApiErrorKind::device_open_failed(), opened.error()));
  std::shared_ptr<SingleThreadNpuApiImpl> api(new SingleThreadNpuApiImpl());
  api->commit_batch_size_ = config->commit_batch_size;
  api->npu_ = std::move(*opened);
  if (profiling) {
    auto profiler = NpuProfiler::activate(api->npu_, std::move(profiling));
    if (!profiler)
      return std::unexpected(NpuApiError::from_hal(id, NpuApiErrorKind::other(), profiler.error()));
    api->profiler_ = std::move(*profiler);
  }
  // The submitter must exist before the commit server, which keeps a reference to it and to
  // health_. Both live in the heap object, so their addresses stay fixed, and the member order
  // destroys the commit server first.
  api->io_submitter_.emplace(api->npu_);
  api->commit_server_.emplace(api->npu_, *api->io_submitter_, api->commit_batch_size_,
                              api->health_);
  return api;
}

std::expected<DramAreas, NpuApiError> SingleThreadNpuApiImpl::load(const ProgramView& program) {
  // The profiler pointer is null when create was given no profile sink.
  return load_program(npu_, profiler_.get(), program);
}

void SingleThreadNpuApiImpl::write(WriteSource src, std::uint64_t dest, TensorIndex index,
                                   EventSender events) {
  if (auto failure = health_.failure())
    return answer(events, NpuEvent::failed(one(index), *failure));
  io_submitter_->write(std::move(src), dest, index, events);
}

void SingleThreadNpuApiImpl::write_batch(std::vector<IoWriteRequestTensor> requests,
                                         EventSender events) {
  // Each request goes through write and gets its own answer, so a failed one does not stop the
  // rest: three requests give three events. Health is looked at again for each.
  for (auto& r : requests) write(std::move(r.src), r.dest, r.tensor_idx, events);
}

void SingleThreadNpuApiImpl::read(std::uint64_t src, std::span<std::uint8_t> dest,
                                  TensorIndex index, EventSender events, bool loadable,
                                  std::uint64_t aligned_size) {
  if (auto failure = health_.failure())
    return answer(events, NpuEvent::failed(one(index), *failure));
  // The request's fields take aligned_size before loadable, the reverse of the parameter order.
  // The span made from it points at this local, so the read has to be finished with it on return.
  const IoReadRequest r{src, dest, index, aligned_size, loadable};
  io_submitter_->read({&r, 1}, events);
}

void SingleThreadNpuApiImpl::spawn_submit(const DramAddressRange& area, const NpuTaskBody& task,
                                          std::uint32_t task_id, std::vector<WaitRequest> waits,
                                          EventSender events) {
  if (auto failure = health_.failure())
    return answer(events, NpuEvent::task_failed(task_id, *failure));
  // If the start fails, the task gets a single failure event and waits is dropped without being
  // registered, since no commit would come to answer it.
  if (auto failed = start_operand_job(OperandJob{area.base, profiler_, npu_, task}, task_id))
    return answer(events, NpuEvent::task_failed(task_id, std::move(*failed)));
  // With waits this blocks until they are answered; without them the call returns as soon as the
  // task is started.
  if (!waits.empty()) register_commit_waits(std::move(waits));
}

void SingleThreadNpuApiImpl::register_commit_waits(std::vector<WaitRequest> requests) {
  commit_server_->run(std::move(requests));
}

// There is no thread to wind down, so the receiver already holds its value when the caller gets
// it.
channel::OneshotReceiver<Unit> SingleThreadNpuApiImpl::stop() {
  auto [tx, rx] = channel::oneshot<Unit>();
  (void)std::move(tx).send(Unit{});
  // A structured binding is not moved implicitly on return, hence the explicit move.
  return std::move(rx);
}

}  // namespace oskavel_rt_core::npu
