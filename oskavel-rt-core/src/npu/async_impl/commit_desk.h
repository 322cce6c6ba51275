// The commit matching of the threaded NPU API, shared by the device's commit
// thread (which reports the commits it waited for) and every thread that
// registers a wait: a wait whose commit has already been seen is answered at
// once, on the registering thread, instead of behind the commit thread's
// next device wait. Output reads go to the I/O threads.
//
// One thread at a time waits on the device (the poll lock). A registering
// thread whose wait is still open looks at the device once without waiting
// when nobody else does: a task that ran while it was started has its commit
// there already, and its read and report then happen on the registering
// thread, which goes on with the run. The commit thread waits on the device
// only while waits are open; otherwise it parks and is woken by the
// registration that leaves a wait open.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "npu-utils/src/mutex.h"
#include "oskavel-rt-core/src/npu/async_impl/commit_server.h"
#include "oskavel-rt-core/src/npu/async_impl/device_health.h"
#include "oskavel-rt-core/src/npu/async_impl/io_threads.h"

namespace oskavel_rt_core::npu {

class CommitDesk {
 public:
  // A batch of one run's output reads, as the server hands it out: sent to
  // the I/O threads as a request.
  struct ReadBatch {
    std::vector<IoReadRequest> reads;
    EventSender events;
    std::vector<EventSender> keep;
  };

  // Output reads go to the I/O threads through `io`; device waits report at
  // most `batch` commits.
  CommitDesk(std::shared_ptr<const RawNpu> npu, channel::Sender<IoRequest> io,
             std::shared_ptr<DeviceHealth> health, std::size_t batch);

  // How a parked commit thread is woken (set once, before any registration).
  void set_wake(std::function<void()> wake) { wake_ = std::move(wake); }

  // Registers waits; answers them with the failure when the device has
  // failed, or with the stop text once the desk is closed. A wait left open
  // has the device looked at once, here, when no other thread waits on it.
  void register_waits(std::vector<WaitRequest> waits);

  // --- the commit thread ---
  // With no wait open, marks the commit thread parked (true): the next
  // registration that leaves a wait open wakes it.
  bool park_if_idle();
  // The thread runs again; whether waits are open.
  bool unpark();
  // One wait on the device of at most `timeout_ms`, its commits dispatched;
  // or the failure a registering thread's look at the device met (kept for
  // the commit thread, which alone decides what a failure means).
  HalResult<std::uint32_t> wait_device(std::uint64_t timeout_ms);
  // Whether a registering thread's look at the device was answered since
  // the last call.
  bool take_answered();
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
  std::vector<ReadBatch> take_reads() REQUIRES(mutex_);
  void make_reads(std::vector<ReadBatch> reads);
  // The caller holds the lock: the server matches the commits.
  void match_commits(std::span<const CommitInfo> commits) REQUIRES(mutex_);
  // The caller holds the poll lock.
  HalResult<std::uint32_t> poll_device(std::uint64_t timeout_ms) REQUIRES(poll_mutex_);
  // A look at the device without waiting, by a registering thread.
  void look_at_device();
  // What a look met (`got`: what the device answered, when this thread
  // looked), under the lock; the reads to make and whether to wake the
  // commit thread.
  struct Looked {
    std::vector<ReadBatch> reads;
    bool wake = false;
  };
  Looked note_look(const std::optional<HalResult<std::uint32_t>>& got,
                   std::span<const CommitInfo> commits) EXCLUDES(mutex_);

  std::shared_ptr<const RawNpu> npu_;
  channel::Sender<IoRequest> io_;
  npu_utils::Mutex mutex_;
  std::vector<ReadBatch> outbox_ GUARDED_BY(mutex_);
  CommitServer server_ GUARDED_BY(mutex_);
  std::shared_ptr<DeviceHealth> health_;
  std::optional<std::string> closed_ GUARDED_BY(mutex_);
  std::function<void()> wake_;
  // Held by the thread waiting on the device; `commits_` is its buffer.
  npu_utils::Mutex poll_mutex_;
  std::vector<CommitInfo> commits_ GUARDED_BY(poll_mutex_);
  // Under `mutex_`: the commit thread is parked; what registering threads'
  // looks at the device met.
  bool parked_ GUARDED_BY(mutex_) = false;
  bool answered_ GUARDED_BY(mutex_) = false;
  std::optional<HalError> handed_ GUARDED_BY(mutex_);
};

}  // namespace oskavel_rt_core::npu
