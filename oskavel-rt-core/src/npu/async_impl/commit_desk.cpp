// The shared commit matching of the threaded NPU API.
#include "oskavel-rt-core/src/npu/async_impl/commit_desk.h"

#include "oskavel-rt-core/src/log.h"

namespace oskavel_rt_core::npu {
namespace {

constexpr std::string_view kTarget = "oskavel_rt_core::npu::async_impl::threaded";

}  // namespace

CommitDesk::CommitDesk(channel::Sender<IoRequest> io, std::shared_ptr<DeviceHealth> health)
    : server_([io = std::move(io)](std::vector<IoReadRequest> reads, EventSender events,
                                   std::vector<EventSender> keep) {
        IoRequest req{IoRequest::Kind::Read, std::move(reads), {}, {}, 0, {}, std::move(events), {},
                      std::move(keep)};
        if (auto r = io.send(std::move(req)); !r) {
          // No I/O thread is left to copy these outputs: answer them here.
          IoBatchArray idx;
          for (const auto& x : r.error().value.reads) idx.push(x.tensor_idx);
          if (!r.error().value.events.send(NpuEvent::failed(idx, "fail to send the event")))
            rt_log(LogLevel::Warn, kTarget, "fail to send the event");
        }
      }),
      health_(std::move(health)) {}

void CommitDesk::fail_all(std::vector<WaitRequest>& waits, const std::string& reason) {
  for (auto& w : waits) {
    IoBatchArray idx;
    idx.push(w.index);
    if (!w.sender.send(NpuEvent::failed(idx, reason)))
      rt_log(LogLevel::Warn, kTarget, "fail to send the event");
  }
}

void CommitDesk::register_waits(std::vector<WaitRequest> waits) {
  if (waits.empty()) return;
  if (rt_log_enabled(LogLevel::Trace, kTarget))
    rt_log(LogLevel::Trace, kTarget, fmt::format("Received {}", to_string(waits)));
  std::unique_lock lock(mutex_);
  // Checked under the lock: a failure recorded before the commit thread
  // fails the waiting list is seen here, so no wait slips in after it.
  std::optional<std::string> refusal = closed_ ? closed_ : health_->failure();
  if (refusal) {
    lock.unlock();
    return fail_all(waits, *refusal);
  }
  server_.add_requests(std::move(waits));
  if (rt_log_enabled(LogLevel::Trace, kTarget)) rt_log(LogLevel::Trace, kTarget, server_.stats());
  server_.flush();
}

void CommitDesk::on_commits(std::span<const CommitInfo> commits) {
  std::lock_guard lock(mutex_);
  server_.on_commits(commits);
  if (rt_log_enabled(LogLevel::Trace, kTarget)) rt_log(LogLevel::Trace, kTarget, server_.stats());
  server_.flush();
}

void CommitDesk::fail_waiting(const std::string& reason) {
  std::lock_guard lock(mutex_);
  server_.flush();
  server_.fail_waiting(reason);
}

void CommitDesk::close(const std::string& reason) {
  std::lock_guard lock(mutex_);
  closed_ = reason;
  server_.flush();
  server_.fail_waiting(reason);
}

}  // namespace oskavel_rt_core::npu
