// The commit matching of the threaded NPU API, shared by the device's commit
// thread (which reports the commits it waited for) and every thread that
// registers a wait: a wait whose commit has already been seen is answered at
// once, on the registering thread, instead of behind the commit thread's
// next device wait. Small output reads are made by the thread that matched
// them (outside the lock); larger ones go to the I/O threads.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "oskavel-rt-core/src/npu/async_impl/commit_server.h"
#include "oskavel-rt-core/src/npu/async_impl/device_health.h"
#include "oskavel-rt-core/src/npu/async_impl/io_threads.h"

namespace oskavel_rt_core::npu {

class CommitDesk {
 public:
  // Output reads larger than kInlineCopyBytes go to the I/O threads
  // through `io`.
  CommitDesk(std::shared_ptr<const RawNpu> npu, channel::Sender<IoRequest> io,
             std::shared_ptr<DeviceHealth> health);

  // Registers waits; answers them with the failure when the device has
  // failed, or with the stop text once the desk is closed.
  void register_waits(std::vector<WaitRequest> waits);
  // Dispatches the commits that have a wait; keeps the others.
  void on_commits(std::span<const CommitInfo> commits);
  // The device has failed (already recorded in the health): fails every
  // waiting request with `reason`.
  void fail_waiting(const std::string& reason);
  // The commit thread is ending: fails every waiting request with `reason`,
  // and every later registration too.
  void close(const std::string& reason);

 private:
  static void fail_all(std::vector<WaitRequest>& waits, const std::string& reason);
  // Flushes the server's batches and takes the reads they produced; the
  // caller holds the lock and makes them after letting it go.
  std::vector<IoRequest> take_reads();
  void make_reads(std::vector<IoRequest> reads);

  std::shared_ptr<const RawNpu> npu_;
  channel::Sender<IoRequest> io_;
  std::string name_;  // names the reading thread in the logs
  std::mutex mutex_;
  std::vector<IoRequest> outbox_;  // under the lock
  CommitServer server_;
  std::shared_ptr<DeviceHealth> health_;
  std::optional<std::string> closed_;
};

}  // namespace oskavel_rt_core::npu
