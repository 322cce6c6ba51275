// The commit thread's loop.
#include "oskavel-rt-core/src/npu/async_impl/commit_thread.h"

#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/log.h"
#include "oskavel-rt-core/src/npu/async_impl/log_target.h"
#include "oskavel-rt-core/src/npu/commit_faults.h"
#include "oskavel-telemetry/src/thread_info.h"

namespace oskavel_rt_core::npu {
namespace {

void run(std::shared_ptr<const RuntimeConfig> config, std::shared_ptr<const RawNpu> npu,
         channel::Receiver<CommitRequest> rx, std::shared_ptr<CommitDesk> desk,
         std::shared_ptr<DeviceHealth> health, std::function<void()> on_lost, std::string name,
         std::optional<std::uint64_t> cpu) {
  oskavel_telemetry::set_current_thread_name(name);
  rt_logf(LogLevel::Debug, kThreadedLogTarget, "{} thread has started", name);
  if (cpu) pin_current_thread(*cpu);
  rt_log(LogLevel::Trace, kThreadedLogTarget, "Commit poller has started");
  std::uint64_t slice =
      std::min(config->commit_timeout_ms.value_or(kCommitWaitSliceMs), kCommitWaitSliceMs);
  channel::Sender<Unit> ack;
  CommitFaults faults(npu->device_id());
  bool pause = false;  // after a failed wait: the next one comes a little later
  bool terminated = false;
  std::string end_text = "the NPU API stopped before the output was committed";
  while (!terminated) {
    // Requests first. With no wait open the thread parks on its channel
    // (the registration that leaves a wait open wakes it) and looks at the
    // device every kCommitIdleCheck only, for its health.
    bool idle = !pause && desk->park_if_idle();
    for (;;) {
      auto msg = pause  ? rx.recv_for(kCommitRetryPause)
                 : idle ? rx.recv_for(kCommitIdleCheck)
                        : rx.try_recv();
      pause = false;
      idle = false;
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
    const bool open = desk->unpark();
    if (terminated) continue;
    auto got = desk->wait_device(open ? slice : 0);
    if (desk->take_answered()) faults.on_answer();
    if (got) {
      faults.on_answer();
      continue;
    }
    const HalError& e = got.error();
    if (e.kind() == HalError::Kind::Hal && e.code() == OSKAVEL_HAL_TIMED_OUT) {
      faults.on_answer();
      continue;
    }
    // A failed wait reported nothing: the runs keep waiting while the device
    // comes back; only one that stays away, or commits known to be lost,
    // fail them.
    auto decision = faults.on_failure(e);
    switch (decision.action) {
      case CommitFaults::Action::Retry:
        rt_logf(LogLevel::Warn, kThreadedLogTarget,
                "waiting for commits failed ({}): waiting again", e);
        pause = true;
        break;
      case CommitFaults::Action::FailWaiting:
        rt_logf(LogLevel::Error, kThreadedLogTarget, "{}", decision.text);
        desk->fail_waiting(decision.text);
        break;
      case CommitFaults::Action::DeviceLost:
        // Lost for good: every waiting and later request is answered with
        // the text, and the device is given up: its I/O threads end, its
        // handle closes and this thread ends.
        rt_logf(LogLevel::Error, kThreadedLogTarget,
                "ThreadedCommitServer causes a fatal error: {}", decision.text);
        health->fail(decision.text);
        end_text = decision.text;
        terminated = true;
        break;
    }
  }
  desk->close(end_text);
  if (health->failure()) {
    on_lost();
    npu->close();
  }
  // Waits queued behind the end are answered too, and a stop's Terminate.
  while (auto msg = rx.try_recv()) {
    if (msg->kind == CommitRequest::Kind::Wait)
      desk->register_waits(std::move(msg->requests));
    else if (!ack)
      ack = std::move(msg->ack);
  }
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
                                std::shared_ptr<DeviceHealth> health,
                                std::function<void()> on_lost) {
  std::optional<std::uint64_t> cpu;
  if (config->commit_thread_pinning_policy) cpu = config->commit_thread_pinning_policy->cpu;
  std::string name = commit_thread_name(npu->device_id());
  return std::thread(run, std::move(config), std::move(npu), std::move(requests), std::move(desk),
                     std::move(health), std::move(on_lost), std::move(name), cpu);
}

}  // namespace oskavel_rt_core::npu
