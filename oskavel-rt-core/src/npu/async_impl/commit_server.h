// Matching the device's finished commits with the runs' wait requests, in
// either order (a commit that comes first waits in the commit cache), and
// batching the answers per run: reads for outputs copied back to the host,
// events for outputs left in DRAM. Shared by both NPU API builds; the
// threaded one runs it on the device's commit thread.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "oskavel-rt-core/src/npu/npu_api.h"

namespace oskavel_rt_core::npu {

// Tells a run that the outputs of `events` are in DRAM (one TensorsReady)
// and empties the batch.
void send_commit_events(IoBatchArray& events, const EventSender& sender);

class CommitServer {
 public:
  // Performs (or queues) up to eight output reads of one run; `keep` holds
  // the requests' senders until the reads have been answered.
  using ReadSink =
      std::function<void(std::vector<IoReadRequest>, EventSender, std::vector<EventSender> keep)>;
  explicit CommitServer(ReadSink sink) : sink_(std::move(sink)) {
    spare_waits_.reserve(kSpareWaits);
  }

  // Registers requests; a cached commit dispatches its request at once. A
  // request replacing one for the same address fails the older one.
  void add_requests(std::vector<WaitRequest> requests) { take_requests(requests); }
  // The same, leaving `requests` empty with its room.
  void take_requests(std::vector<WaitRequest>& requests);
  // Dispatches the commits that have a request; caches the others.
  void on_commits(std::span<const CommitInfo> commits);
  // Hands out the partial batches, in ascending run id.
  void flush();
  // Drops, unanswered, the waiting requests that answer to `events`'s sink
  // (a task that did not start).
  void withdraw(const EventSender& events);
  // Fails every waiting request with `reason` (a stop, a device failure).
  void fail_waiting(const std::string& reason);

  std::size_t waiting() const { return waiting_.size(); }
  std::size_t cached() const { return cache_.size(); }
  // Runs with output reads or events batched and not yet sent.
  std::size_t read_batches() const { return reads_.size(); }
  std::size_t event_batches() const { return events_.size(); }
  // "CommitServer Stats { waiting_list:{}, commit_cache: {}, io_requests: {}, commit_events: {} }"
  std::string stats() const;

 private:
  struct Batch {
    EventSender sender;
    // The senders of the batched requests, kept until the batch has gone
    // out: a request's sender outlives its answer.
    std::vector<EventSender> keep;
    std::vector<IoReadRequest> reads;
    IoBatchArray events;
  };
  void dispatch(WaitRequest request, const CommitInfo& commit);
  // The batch of reads of run `run`, made in the spare node when there is one.
  Batch& reads_of(std::uint64_t run);

  ReadSink sink_;
  std::unordered_map<std::uint64_t, WaitRequest> waiting_;
  std::unordered_map<std::uint64_t, CommitInfo> cache_;
  std::map<std::uint64_t, Batch> reads_;
  std::map<std::uint64_t, Batch> events_;
  // Nodes of each map taken out emptied, for the next entries: a request
  // then costs the matching no map node of its own. A task's outputs come
  // and go together, so up to kSpareWaits wait nodes are kept.
  static constexpr std::size_t kSpareWaits = 8;
  std::vector<std::unordered_map<std::uint64_t, WaitRequest>::node_type> spare_waits_;
  std::map<std::uint64_t, Batch>::node_type spare_reads_;
};

}  // namespace oskavel_rt_core::npu
