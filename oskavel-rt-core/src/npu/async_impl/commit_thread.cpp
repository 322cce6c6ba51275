// The commit thread's loop.
#include "oskavel-rt-core/src/npu/async_impl/commit_thread.h"

#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/log.h"
#include "oskavel-rt-core/src/npu/async_impl/log_target.h"
#include "oskavel-telemetry/src/thread_info.h"

namespace oskavel_rt_core::npu {
namespace {

void run(std::shared_ptr<const RuntimeConfig> config, std::shared_ptr<const RawNpu> npu,
         channel::Receiver<CommitRequest> rx, std::shared_ptr<CommitDesk> desk,
         std::shared_ptr<DeviceHealth> health, std::string name, std::optional<std::uint64_t> cpu) {
  oskavel_telemetry::set_current_thread_name(name);
  rt_logf(LogLevel::Debug, kThreadedLogTarget, "{} thread has started", name);
  if (cpu) pin_current_thread(*cpu);
  rt_log(LogLevel::Trace, kThreadedLogTarget, "Commit poller has started");
  std::vector<CommitInfo> buffer;
  buffer.reserve(config->commit_batch_size);
  std::uint64_t slice =
      std::min(config->commit_wait_timeout.value_or(kCommitWaitSliceMs), kCommitWaitSliceMs);
  channel::Sender<Unit> ack;
  bool terminated = false;
  while (!terminated) {
    // Requests first, without blocking; once the device has failed, block on
    // the channel instead of the device.
    for (;;) {
      auto failure = health->failure();
      auto msg =
          failure ? rx.recv_for(std::chrono::milliseconds(kCommitWaitSliceMs)) : rx.try_recv();
      if (!msg) {
        if (msg.error() == channel::RecvError::Disconnected) terminated = true;
        break;
      }
      if (msg->kind == CommitRequest::Kind::Terminate) {
        ack = std::move(msg->ack);
        terminated = true;
        break;
      }
      desk->register_waits(std::move(msg->requests));
    }
    if (terminated || health->failure()) continue;
    buffer.clear();
    auto got = npu->wait_for_commit_all(slice, buffer);
    if (got) {
      rt_logf(LogLevel::Trace, kThreadedLogTarget, "Received {} commits", *got);
      desk->on_commits(buffer);
      continue;
    }
    const HalError& e = got.error();
    if (e.kind() == HalError::Kind::Hal && e.code() == OSKAVEL_HAL_TIMED_OUT) continue;
    std::string fatal = e.kind() == HalError::Kind::FailedToLoadLibrary
                            ? fmt::format("NPU Fatal error ({})", e)
                        : e.code() == OSKAVEL_HAL_INTERRUPTED
                            ? std::string("wait for commit has interrupted")
                            : fmt::format("NPU Fatal error (error code: {})", e.code());
    rt_logf(LogLevel::Error, kThreadedLogTarget, "ThreadedCommitServer causes a fatal error: {}",
            fatal);
    health->fail(fatal);
    desk->fail_waiting(fatal);
  }
  const std::string stopped = "the NPU API stopped before the output was committed";
  desk->close(stopped);
  // Waits queued behind the Terminate are answered too.
  while (auto msg = rx.try_recv())
    if (msg->kind == CommitRequest::Kind::Wait) desk->register_waits(std::move(msg->requests));
  if (ack && !ack.send(Unit{}))
    rt_log(LogLevel::Warn, kThreadedLogTarget, "fail to send the event");
  rt_logf(LogLevel::Debug, kThreadedLogTarget, "{} thread has exited", name);
}

}  // namespace

std::string commit_thread_name(const DeviceId& id) {
  return fmt::format("{}-commit-thread", id);
}

std::thread spawn_commit_thread(std::shared_ptr<const RuntimeConfig> config,
                                std::shared_ptr<const RawNpu> npu,
                                channel::Receiver<CommitRequest> requests,
                                std::shared_ptr<CommitDesk> desk,
                                std::shared_ptr<DeviceHealth> health) {
  std::optional<std::uint64_t> cpu;
  if (config->commit_thread_pinning_policy) cpu = config->commit_thread_pinning_policy->cpu;
  std::string name = commit_thread_name(npu->device_id());
  return std::thread(run, std::move(config), std::move(npu), std::move(requests), std::move(desk),
                     std::move(health), std::move(name), cpu);
}

}  // namespace oskavel_rt_core::npu
