// The shared commit matching of the threaded NPU API.
#include "oskavel-rt-core/src/npu/async_impl/commit_desk.h"

#include <algorithm>

#include "npu-utils/src/mutex.h"
#include "oskavel-rt-core/src/log.h"
#include "oskavel-rt-core/src/npu/async_impl/log_target.h"

namespace oskavel_rt_core::npu {

namespace {
// The room of the read list this thread made last: the desk's list takes it
// in exchange for the one handed out, so the reads of a commit cost no list.
thread_local std::vector<CommitDesk::ReadBatch> t_spare_reads;
}  // namespace

CommitDesk::CommitDesk(std::shared_ptr<const RawNpu> npu, channel::Sender<IoRequest> io,
                       std::shared_ptr<DeviceHealth> health, std::size_t batch)
    : npu_(std::move(npu)),
      io_(std::move(io)),
      server_(
          // Called by the server's flush, under the lock.
          [this](std::vector<IoReadRequest> reads, EventSender events,
                 std::vector<EventSender> keep) REQUIRES(mutex_) {
            outbox_.push_back(ReadBatch{std::move(reads), std::move(events), std::move(keep)});
          }),
      health_(std::move(health)) {
  commits_.reserve(batch);
}

void CommitDesk::fail_all(std::vector<WaitRequest>& waits, const std::string& reason) {
  for (auto& w : waits) {
    IoBatchArray idx;
    idx.push(w.index);
    if (!w.sender.send(NpuEvent::failed(idx, reason)))
      rt_log(LogLevel::Warn, kThreadedLogTarget, "fail to send the event");
  }
}

std::vector<CommitDesk::ReadBatch> CommitDesk::take_reads() {
  server_.flush();
  std::vector<ReadBatch> reads = std::move(t_spare_reads);
  reads.clear();
  reads.swap(outbox_);
  return reads;
}

void CommitDesk::make_reads(std::vector<ReadBatch> reads) {
  for (auto& batch : reads) {
    IoRequest req;
    req.kind = IoRequest::Kind::Read;
    req.reads = std::move(batch.reads);
    req.events = std::move(batch.events);
    req.keep = std::move(batch.keep);
    if (auto r = io_.send(std::move(req)); !r) {
      // No I/O thread is left to copy these outputs: answer them here.
      if (!r.error().value.events.send(
              NpuEvent::failed(request_tensors(r.error().value), "fail to send the event")))
        rt_log(LogLevel::Warn, kThreadedLogTarget, "fail to send the event");
    }
  }
  reads.clear();
  if (reads.capacity() > t_spare_reads.capacity()) t_spare_reads = std::move(reads);
}

void CommitDesk::register_waits(std::vector<WaitRequest> waits) {
  if (waits.empty()) return;
  if (rt_log_enabled(LogLevel::Trace, kThreadedLogTarget))
    rt_log(LogLevel::Trace, kThreadedLogTarget, fmt::format("Received {}", to_string(waits)));
  npu_utils::UniqueLock lock(mutex_);
  // Checked under the lock: a failure recorded before the commit thread
  // fails the waiting list is seen here, so no wait slips in after it.
  std::optional<std::string> refusal = closed_ ? closed_ : health_->failure();
  if (refusal) {
    lock.unlock();
    return fail_all(waits, *refusal);
  }
  server_.take_requests(waits);
  if (rt_log_enabled(LogLevel::Trace, kThreadedLogTarget))
    rt_log(LogLevel::Trace, kThreadedLogTarget, server_.stats());
  auto reads = take_reads();
  bool open = server_.waiting() != 0;
  lock.unlock();
  // The list's room serves this thread's next task start.
  keep_wait_list(std::move(waits));
  make_reads(std::move(reads));
  if (open) look_at_device();
}

void CommitDesk::look_at_device() {
  // The commit thread is waiting on the device: it reports what comes.
  Looked looked;
  if (poll_mutex_.try_lock()) {
    commits_.clear();
    std::optional<HalResult<std::uint32_t>> got = npu_->wait_for_commit_all(0, commits_);
    looked = note_look(got, commits_);
    poll_mutex_.unlock();
  } else {
    looked = note_look(std::nullopt, {});
  }
  if (!looked.reads.empty()) make_reads(std::move(looked.reads));
  if (looked.wake && wake_) wake_();
}

CommitDesk::Looked CommitDesk::note_look(const std::optional<HalResult<std::uint32_t>>& got,
                                         std::span<const CommitInfo> commits) {
  Looked looked;
  npu_utils::MutexLock lock(mutex_);
  // The commits found are matched under the lock the bookkeeping below
  // takes anyway; their reads are made after it (and the poll lock) are
  // let go.
  if (got && *got) {
    rt_logf(LogLevel::Trace, kThreadedLogTarget, "Received {} commits", **got);
    match_commits(commits);
    looked.reads = take_reads();
  }
  if (got) {
    const bool timed_out = !*got && got->error().kind() == HalError::Kind::Hal &&
                           got->error().code() == OSKAVEL_HAL_TIMED_OUT;
    if (*got || timed_out)
      answered_ = true;
    else
      handed_ = got->error();
  }
  // Checked under the lock the commit thread parks under: a wait still
  // open here is either seen by it before it parks or wakes it.
  if (parked_ && (server_.waiting() != 0 || handed_)) {
    parked_ = false;
    looked.wake = true;
  }
  return looked;
}

HalResult<std::uint32_t> CommitDesk::poll_device(std::uint64_t timeout_ms) {
  commits_.clear();
  auto got = npu_->wait_for_commit_all(timeout_ms, commits_);
  if (got) {
    rt_logf(LogLevel::Trace, kThreadedLogTarget, "Received {} commits", *got);
    on_commits(commits_);
  }
  return got;
}

HalResult<std::uint32_t> CommitDesk::wait_device(std::uint64_t timeout_ms) {
  {
    npu_utils::MutexLock lock(mutex_);
    if (handed_) return std::unexpected(*std::exchange(handed_, std::nullopt));
  }
  npu_utils::MutexLock poll(poll_mutex_);
  return poll_device(timeout_ms);
}

bool CommitDesk::park_if_idle() {
  npu_utils::MutexLock lock(mutex_);
  parked_ = server_.waiting() == 0 && !handed_;
  return parked_;
}

bool CommitDesk::unpark() {
  npu_utils::MutexLock lock(mutex_);
  parked_ = false;
  return server_.waiting() != 0 || handed_;
}

bool CommitDesk::take_answered() {
  npu_utils::MutexLock lock(mutex_);
  return std::exchange(answered_, false);
}

void CommitDesk::match_commits(std::span<const CommitInfo> commits) {
  server_.on_commits(commits);
  if (rt_log_enabled(LogLevel::Trace, kThreadedLogTarget))
    rt_log(LogLevel::Trace, kThreadedLogTarget, server_.stats());
}

void CommitDesk::on_commits(std::span<const CommitInfo> commits) {
  npu_utils::UniqueLock lock(mutex_);
  match_commits(commits);
  auto reads = take_reads();
  lock.unlock();
  make_reads(std::move(reads));
}

void CommitDesk::fail_waiting(const std::string& reason) {
  npu_utils::UniqueLock lock(mutex_);
  auto reads = take_reads();
  server_.fail_waiting(reason);
  lock.unlock();
  make_reads(std::move(reads));
}

void CommitDesk::close(const std::string& reason) {
  npu_utils::UniqueLock lock(mutex_);
  closed_ = reason;
  auto reads = take_reads();
  server_.fail_waiting(reason);
  lock.unlock();
  make_reads(std::move(reads));
}

}  // namespace oskavel_rt_core::npu
