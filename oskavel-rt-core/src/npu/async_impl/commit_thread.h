// The commit thread of a device: it alone owns the matching of the device's
// commits with the runs' wait requests (which reach it over the commit
// request channel), polls that channel without blocking, and waits for
// commits in bounded slices (so a stop is seen even when no commit time-out
// is configured). Output reads go to the I/O threads.
// A failed wait is tried again (commit_faults.h); a device that stays lost
// fails: waiting and later requests are answered with the failure, the
// device is released (`on_lost`, then its handle closed) and the thread ends.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "oskavel-rt-core/src/npu/async_impl/commit_server.h"
#include "oskavel-rt-core/src/npu/async_impl/device_health.h"
#include "oskavel-rt-core/src/npu/async_impl/io_threads.h"
#include "oskavel-rt-core/src/npu/async_impl/threaded.h"

namespace oskavel_rt_core::npu {

// The longest single wait on the device, whatever the configured time-out.
inline constexpr std::uint64_t kCommitWaitSliceMs = 100;

class ThreadedCommitServer {
 public:
  ThreadedCommitServer(std::shared_ptr<const RuntimeConfig> config,
                       std::shared_ptr<const RawNpu> npu, channel::Receiver<CommitRequest> requests,
                       channel::Sender<IoRequest> io, std::shared_ptr<DeviceHealth> health,
                       std::function<void()> on_lost, std::string name);
  // The thread's loop, until a Terminate, a closed channel or a lost device.
  void run();

 private:
  // A Wait message: cached commits dispatch their requests at once.
  void receive(std::vector<WaitRequest> waits);
  // Takes the requests queued; true when the loop ends: a Terminate (its
  // acknowledgement sender goes to `ack`) or no sender left.
  bool take_requests(channel::Sender<Unit>& ack);
  // Sends the batched reads and events, as one pass of the loop ends.
  void flush();

  std::shared_ptr<const RuntimeConfig> config_;
  std::shared_ptr<const RawNpu> npu_;
  channel::Receiver<CommitRequest> requests_;
  channel::Sender<IoRequest> io_;
  std::shared_ptr<DeviceHealth> health_;
  std::function<void()> on_lost_;
  std::string name_;
  CommitServer server_;
};

// Answers every request of `waits` with `reason`.
void fail_waits(std::vector<WaitRequest>& waits, const std::string& reason);

std::thread spawn_commit_thread(std::shared_ptr<const RuntimeConfig> config,
                                std::shared_ptr<const RawNpu> npu,
                                channel::Receiver<CommitRequest> requests,
                                channel::Sender<IoRequest> io, std::shared_ptr<DeviceHealth> health,
                                std::function<void()> on_lost);

}  // namespace oskavel_rt_core::npu
