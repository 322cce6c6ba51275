// The commit thread's loop.
#include "oskavel-rt-core/src/npu/async_impl/commit_thread.h"

#include <utility>

#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/log.h"
#include "oskavel-rt-core/src/npu/async_impl/log_target.h"
#include "oskavel-rt-core/src/npu/commit_faults.h"
#include "oskavel-telemetry/src/thread_info.h"

namespace oskavel_rt_core::npu {
namespace {

// Runs one device's commit loop on a thread of its own. spawn_commit_thread builds the server and
// hands it to this body, which sets up the thread and enters run. Each pass there drains the
// request channel, then waits briefly for commits; server_ does the matching, and its read batches
// leave through io_. When the loop ends, the code after it answers what is still waiting or
// queued, and only then acknowledges the stop. server_ is used by this thread alone and so needs
// no lock.
void commit_thread_body(std::shared_ptr<ThreadedCommitServer> server, std::string name,
                        std::optional<std::uint64_t> cpu) {
  oskavel_telemetry::set_current_thread_name(name);
  rt_logf(LogLevel::Debug, kThreadedLogTarget, "{} thread has started", name);
  // Pinning acts on the calling thread, so it has to happen here and not in the spawner. A failed
  // pin does not stop the loop from starting.
  if (cpu) pin_current_thread(*cpu);
  server->run();
}

}  // namespace

// Serves waits that never reached server_, such as those still queued when the loop ends. Each
// gets an event of its own, and a failed send is logged without holding up the rest.
void fail_waits(std::vector<WaitRequest>& waits, const std::string& reason) {
  for (auto& w : waits) {
    IoBatchArray idx;
    idx.push(w.index);
    if (!w.sender.send(NpuEvent::failed(idx, reason)))
      rt_log(LogLevel::Warn, kThreadedLogTarget, "fail to send the event");
  }
  waits.clear();
}

// The sink given to server_ captures this, so the object must stay where it was built;
// spawn_commit_thread keeps it behind a shared_ptr for that.
ThreadedCommitServer::ThreadedCommitServer(std::shared_ptr<const RuntimeConfig> config,
                                           std::shared_ptr<const RawNpu> npu,
                                           channel::Receiver<CommitRequest> requests,
                                           channel::Sender<IoRequest> io,
                                           std::shared_ptr<DeviceHealth> health,
                                           std::function<void()> on_lost, std::string name)
    : config_(std::move(config)),
      npu_(std::move(npu)),
      requests_(std::move(requests)),
      io_(std::move(io)),
      health_(std::move(health)),
      on_lost_(std::move(on_lost)),
      name_(std::move(name)),
      server_([this](std::vector<IoReadRequest> reads, EventSender events,
                     std::vector<EventSender> keep) {
        IoRequest req;
        req.kind = IoRequest::Kind::Read;
        req.reads = std::move(reads);
        req.events = std::move(events);
        req.keep = std::move(keep);
        // A refused send hands the request back inside the error, which is where the sender and
        // the tensor indices for the answer come from.
        if (auto r = io_.send(std::move(req)); !r) {
          // No I/O thread is left to copy these outputs: answer them here.
          if (!r.error().value.events.send(
                  NpuEvent::failed(request_tensors(r.error().value), "fail to send the event")))
            rt_log(LogLevel::Warn, kThreadedLogTarget, "fail to send the event");
        }
      }) {}

void ThreadedCommitServer::flush() {
  // Logged before the flush, which would bring both batch counts to zero.
  if (rt_log_enabled(LogLevel::Trace, kThreadedLogTarget))
    rt_log(LogLevel::Trace, kThreadedLogTarget, server_.stats());
  server_.flush();
}

void ThreadedCommitServer::receive(std::vector<WaitRequest> waits) {
  if (rt_log_enabled(LogLevel::Trace, kThreadedLogTarget))
    rt_log(LogLevel::Trace, kThreadedLogTarget, fmt::format("Received {}", to_string(waits)));
  server_.take_requests(waits);
  // Requests matched from the cache are now in batches; without this flush they could sit through
  // the next device wait.
  flush();
}

bool ThreadedCommitServer::take_requests(channel::Sender<Unit>& ack) {
  for (;;) {
    auto msg = requests_.try_recv();
    // A channel that is merely empty gives false, and run goes on to the device wait.
    if (!msg)
      // No sender is left: no Terminate can come, so the thread ends.
      return msg.error() == channel::RecvError::Disconnected;
    // Messages behind the Terminate stay in the channel; run drains them after its loop.
    if (msg->kind == CommitRequest::Kind::Terminate) {
      ack = std::move(msg->ack);
      return true;
    }
    if (msg->kind == CommitRequest::Kind::Withdraw) {
      // Messages are handled in order, so waits sent before this one are already registered and
      // can be found, unless a commit has taken them.
      server_.withdraw(msg->events);
      continue;
    }
    receive(std::move(msg->requests));
  }
}

void ThreadedCommitServer::run() {
  rt_log(LogLevel::Trace, kThreadedLogTarget, "Commit poller has started");
  std::vector<CommitInfo> commits;
  commits.reserve(config_->commit_batch_size);
  // No configured time-out gives 100 ms, 30 gives 30, and 5000 is cut to 100.
  std::uint64_t slice =
      std::min(config_->commit_timeout_ms.value_or(kCommitWaitSliceMs), kCommitWaitSliceMs);
  channel::Sender<Unit> ack;
  const CommitFaults faults(npu_->device_id());
  bool terminated = false;
  std::string end_text = "the NPU API stopped before the output was committed";
  while (!terminated) {
    // Requests first, without blocking.
    terminated = take_requests(ack);
    // Going on to the device wait here would delay the stop by up to one slice.
    if (terminated) break;
    commits.clear();
    auto got = npu_->wait_for_commit_all(slice, commits);
    if (got) {
      rt_logf(LogLevel::Trace, kThreadedLogTarget, "Received {} commits", *got);
      server_.on_commits(commits);
      flush();
      continue;
    }
    const HalError& e = got.error();
    // A time-out just means that no commit came in this slice, so the loop goes back to the
    // requests.
    if (e.kind() == HalError::Kind::Hal && e.code() == OSKAVEL_HAL_TIMED_OUT) continue;
    // Nothing is retried: an interrupted wait ends the thread as any other
    // failure does, but with its own text.
    auto decision = e.kind() == HalError::Kind::Hal && e.code() == OSKAVEL_HAL_INTERRUPTED
                        ? CommitFaults::Decision{CommitFaults::Action::DeviceLost,
                                                 "wait for commit has interrupted"}
                        : faults.on_failure(e);
    switch (decision.action) {
      case CommitFaults::Action::FailWaiting:
        rt_logf(LogLevel::Error, kThreadedLogTarget, "{}", decision.text);
        // The waits sent before the loss waited for the lost commits too.
        terminated = take_requests(ack);
        // Matched requests go out first with their real answers; fail_waiting then reaches only
        // those with no commit.
        server_.flush();
        server_.fail_waiting(decision.text);
        // Leaves the switch only: the loop carries on with no waits registered, unless the drain
        // above met a stop.
        break;
      case CommitFaults::Action::DeviceLost:
        // Lost for good: every waiting and later request is answered with
        // the text, and the device is given up: its I/O threads end, its
        // handle closes and this thread ends.
        rt_logf(LogLevel::Error, kThreadedLogTarget,
                "ThreadedCommitServer causes a fatal error: {}", decision.text);
        // Recorded before the loop ends, because the check of failure() below decides whether the
        // device is given up.
        health_->fail(decision.text);
        end_text = decision.text;
        terminated = true;
        break;
    }
  }
  // The runs still waiting would never hear back: they are answered, and
  // so are the waits queued behind the end (later sends are refused, and
  // their senders answer them).
  server_.flush();
  server_.fail_waiting(end_text);
  // Closed before the drain below, so that no request can slip in after the drain's last look and
  // stay unanswered.
  requests_.close();
  // An ordinary stop leaves the handle open. The test reads the shared health, so a failure
  // recorded by another holder counts too.
  if (health_->failure()) {
    on_lost_();
    npu_->close();
  }
  // A Withdraw found here needs no action, as the waits it names have been answered by now. Only
  // the first Terminate's ack is kept.
  while (auto msg = requests_.try_recv()) {
    if (msg->kind == CommitRequest::Kind::Wait)
      fail_waits(msg->requests, end_text);
    else if (msg->kind == CommitRequest::Kind::Terminate && !ack)
      ack = std::move(msg->ack);
  }
  // Sent last, so whoever waits on it knows that the answers are out and a lost device is closed.
  // It is empty when the loop ended without a Terminate.
  if (ack && !ack.send(Unit{}))
    rt_log(LogLevel::Warn, kThreadedLogTarget, "fail to send the event");
  rt_logf(LogLevel::Debug, kThreadedLogTarget, "{} thread has exited", name_);
}

std::string commit_thread_name(const DeviceId& id) {
  return fmt::format("{}-commit-thread", id);
}

std::thread spawn_commit_thread(std::shared_ptr<const RuntimeConfig> config,
                                std::shared_ptr<const RawNpu> npu,
                                channel::Receiver<CommitRequest> requests,
                                channel::Sender<IoRequest> io, std::shared_ptr<DeviceHealth> health,
                                std::function<void()> on_lost) {
  // The CPU and the name are read before the make_shared call moves config and npu away. An empty
  // cpu means no pinning.
  std::optional<std::uint64_t> cpu;
  if (config->commit_thread_pinning_policy) cpu = config->commit_thread_pinning_policy->cpu;
  std::string name = commit_thread_name(npu->device_id());
  auto server = std::make_shared<ThreadedCommitServer>(std::move(config), std::move(npu),
                                                       std::move(requests), std::move(io),
                                                       std::move(health), std::move(on_lost), name);
  // The thread holds the only reference to the server, which is therefore destroyed when the body
  // returns. The caller must join or detach the thread before dropping it, or the process
  // terminates.
  return std::thread(commit_thread_body, std::move(server), std::move(name), cpu);
}

}  // namespace oskavel_rt_core::npu
