// The profile-queue poller.
#include "oskavel-rt-core/src/npu/profiler/profile_poller.h"

#include <thread>

#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/log.h"
#include "oskavel-rt-core/src/npu/profiler/log_target.h"

namespace oskavel_rt_core::npu {
namespace {

bool send(const channel::Sender<PollerMessage>& results, PollerMessage m) {
  if (results.send(std::move(m))) return true;
  rt_log(LogLevel::Error, kProfilerLogTarget, "profile records have no receiver: the poller stops");
  return false;
}

PollerMessage hardware_error(const HalError& e) {
  return {PollerMessage::Kind::HardwareError, {}, e};
}

}  // namespace

void profiler_thread(std::shared_ptr<const RawNpu> npu, std::uint8_t core, std::uint64_t queue_size,
                     channel::Receiver<Unit> stop, channel::Sender<PollerMessage> results,
                     std::chrono::nanoseconds interval,
                     channel::OneshotSender<HalResult<void>> allocated,
                     channel::Receiver<channel::OneshotSender<Unit>> pops) {
  std::vector<std::uint64_t> buffer;
  if (auto r = npu->profile_queue_alloc(
          core, 0, static_cast<std::uint32_t>(std::min(queue_size, kMaxProfileQueueSize)));
      !r) {
    if (allocated) (void)std::move(allocated).send(std::unexpected(r.error()));
    send(results, hardware_error(r.error()));
    return;
  }
  if (allocated) (void)std::move(allocated).send(HalResult<void>{});
  bool receiver_alive = true;
  // Those who asked for a pop, answered once it is done (dropped unanswered at a stop).
  std::vector<channel::OneshotSender<Unit>> answered_after_pop;
  auto wait_for_next_pop = [&] {
    if (!pops) return std::this_thread::sleep_for(interval);
    auto asked = pops.recv_for(interval);
    if (asked) {
      answered_after_pop.push_back(std::move(*asked));
      while (auto more = pops.try_recv()) answered_after_pop.push_back(std::move(*more));
    } else if (asked.error() == channel::RecvError::Disconnected) {
      pops.reset();
      std::this_thread::sleep_for(interval);
    }
  };
  // Pops what the queue holds; false when the receiver is gone.
  auto pop = [&] {
    auto popped = npu->profile_queue_pop(core, 0, buffer);
    if (!popped) return send(results, hardware_error(popped.error()));
    return *popped == 0 ||
           send(results,
                PollerMessage{PollerMessage::Kind::Batch,
                              std::vector<std::uint64_t>(buffer.begin(), buffer.begin() + *popped),
                              HalError::hal(0)});
  };
  for (bool first = true;; first = false) {
    auto msg = stop.try_recv();
    // The records of the last interval (the device's last tasks) before the
    // queue goes: the stop comes as the device closes, after its last run.
    if (!first && (msg || msg.error() == channel::RecvError::Disconnected) && !pop()) {
      receiver_alive = false;
      break;
    }
    if (msg) {
      receiver_alive =
          send(results, PollerMessage{PollerMessage::Kind::Stopped, {}, HalError::hal(0)});
      break;
    }
    if (msg.error() == channel::RecvError::Disconnected) break;
    if (first) {
      if (queue_size > kMaxProfileQueueSize) {
        // Released below; the stop text goes to the log instead of ending the process.
        rt_logf(LogLevel::Error, kProfilerLogTarget,
                "Profiler buffer size must be less than or equal to {}", kMaxProfileQueueSize);
        break;
      }
      buffer.assign(queue_size, 0);
    }
    if (!pop()) {
      receiver_alive = false;
      break;
    }
    for (auto& asked : answered_after_pop) (void)std::move(asked).send(Unit{});
    answered_after_pop.clear();
    wait_for_next_pop();
  }
  // A failed release is only logged: the records are all out.
  if (auto released = npu->profile_queue_dealloc(core, 0); !released)
    rt_log(
        LogLevel::Warn, kProfilerLogTarget,
        fmt::format("failed to deallocate profile queue: {}", npu_utils::debug(released.error())));
  if (receiver_alive)
    send(results, PollerMessage{PollerMessage::Kind::Batch, {}, HalError::hal(0)});
}

}  // namespace oskavel_rt_core::npu
