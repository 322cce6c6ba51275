// The commit thread's loop.
#include "oskavel-rt-core/src/npu/async_impl/commit_thread.h"

#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/log.h"

namespace oskavel_rt_core::npu {
namespace {

constexpr std::string_view kTarget = "oskavel_rt_core::npu::async_impl::threaded";

void fail_all(std::vector<WaitRequest>& requests, const std::string& reason) {
  for (auto& r : requests) {
    IoBatchArray idx;
    idx.push(r.index);
    if (!r.sender.send(NpuEvent::failed(idx, reason)))
      rt_log(LogLevel::Warn, kTarget, "fail to send the event");
  }
}

void run(std::shared_ptr<const RuntimeConfig> config, std::shared_ptr<const RawNpu> npu,
         channel::Receiver<CommitRequest> rx, channel::Sender<IoRequest> io,
         std::shared_ptr<DeviceHealth> health, std::string name, std::optional<std::uint64_t> cpu) {
  set_current_thread_name(name);
  rt_logf(LogLevel::Debug, kTarget, "{} thread has started", name);
  if (cpu) pin_current_thread(*cpu);
  rt_log(LogLevel::Trace, kTarget, "Commit poller has started");
  CommitServer server(
      [&](std::vector<IoReadRequest> reads, EventSender events, std::vector<EventSender> keep) {
        IoRequest req{IoRequest::Kind::Read, std::move(reads), {}, {}, 0, {}, std::move(events), {},
                      std::move(keep)};
        if (auto r = io.send(std::move(req)); !r) {
          // No I/O thread is left to copy these outputs: answer them here.
          IoBatchArray idx;
          for (const auto& x : r.error().value.reads) idx.push(x.tensor_idx);
          if (!r.error().value.events.send(NpuEvent::failed(idx, "fail to send the event")))
            rt_log(LogLevel::Warn, kTarget, "fail to send the event");
        }
      });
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
      if (rt_log_enabled(LogLevel::Trace, kTarget))
        rt_log(LogLevel::Trace, kTarget, fmt::format("Received {}", to_string(msg->requests)));
      if (failure) {
        fail_all(msg->requests, *failure);
        continue;
      }
      server.add_requests(std::move(msg->requests));
      if (rt_log_enabled(LogLevel::Trace, kTarget))
        rt_log(LogLevel::Trace, kTarget, server.stats());
      server.flush();
    }
    if (terminated || health->failure()) continue;
    buffer.clear();
    auto got = npu->wait_for_commit_all(slice, buffer);
    if (got) {
      rt_logf(LogLevel::Trace, kTarget, "Received {} commits", *got);
      server.on_commits(buffer);
      if (rt_log_enabled(LogLevel::Trace, kTarget))
        rt_log(LogLevel::Trace, kTarget, server.stats());
      server.flush();
      continue;
    }
    const HalError& e = got.error();
    if (e.kind() == HalError::Kind::Hal && e.code() == OSKAVEL_HAL_TIMED_OUT) continue;
    std::string fatal = e.kind() == HalError::Kind::FailedToLoadLibrary
                            ? fmt::format("NPU Fatal error ({})", e)
                        : e.code() == OSKAVEL_HAL_INTERRUPTED
                            ? std::string("wait for commit has interrupted")
                            : fmt::format("NPU Fatal error (error code: {})", e.code());
    rt_logf(LogLevel::Error, kTarget, "ThreadedCommitServer causes a fatal error: {}", fatal);
    health->fail(fatal);
    server.flush();
    server.fail_waiting(fatal);
  }
  server.flush();
  const std::string stopped = "the NPU API stopped before the output was committed";
  server.fail_waiting(stopped);
  // Waits queued behind the Terminate are answered too.
  while (auto msg = rx.try_recv())
    if (msg->kind == CommitRequest::Kind::Wait) fail_all(msg->requests, stopped);
  if (ack && !ack.send(Unit{})) rt_log(LogLevel::Warn, kTarget, "fail to send the event");
  rt_logf(LogLevel::Debug, kTarget, "{} thread has exited", name);
}

}  // namespace

std::string commit_thread_name(const DeviceId& id) {
  return fmt::format("{}-commit-thread", id);
}

std::thread spawn_commit_thread(std::shared_ptr<const RuntimeConfig> config,
                                std::shared_ptr<const RawNpu> npu,
                                channel::Receiver<CommitRequest> requests,
                                channel::Sender<IoRequest> io,
                                std::shared_ptr<DeviceHealth> health) {
  std::optional<std::uint64_t> cpu;
  if (config->commit_thread_pinning_policy) cpu = config->commit_thread_pinning_policy->cpu;
  std::string name = commit_thread_name(npu->device_id());
  return std::thread(run, std::move(config), std::move(npu), std::move(requests), std::move(io),
                     std::move(health), std::move(name), cpu);
}

}  // namespace oskavel_rt_core::npu
