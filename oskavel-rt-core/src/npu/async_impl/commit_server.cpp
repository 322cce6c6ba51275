// The commit matching and per-run batching.
#include "oskavel-rt-core/src/npu/async_impl/commit_server.h"

#include "oskavel-rt-core/src/log.h"
#include "oskavel-rt-core/src/npu/async_impl/log_target.h"

namespace oskavel_rt_core::npu {

// Pairs finished device commits with wait requests by address and groups the answers per run.
// Whichever half arrives first is stored, a request in waiting_ or a commit in cache_, and the
// second one removes it and goes through dispatch. That adds to the run's batch of reads or
// events, and a full batch leaves at once. Partial batches stay until flush, so a caller must
// flush after feeding in requests or commits. Nothing here locks, so calls must not overlap.
void send_commit_events(IoBatchArray& events, const EventSender& sender) {
  if (!sender.send(NpuEvent::ready(TensorPlacement::NpuDram, events)))
    // The run is gone: nobody is left to tell.
    rt_log(LogLevel::Warn, kThreadedLogTarget, "fail to send the event");
  events = IoBatchArray();
}

void CommitServer::take_requests(std::vector<WaitRequest>& requests) {
  for (auto& r : requests) {
    if (auto c = cache_.find(r.addr); c != cache_.end()) {
      // Copied first, because the erase destroys the entry c points to.
      CommitInfo commit = c->second;
      cache_.erase(c);
      rt_logf(LogLevel::Trace, kThreadedLogTarget, "Found Tensor {} from commit_cache", r.index);
      dispatch(std::move(r), commit);
      continue;
    }
    auto it = waiting_.find(r.addr);
    if (it == waiting_.end()) {
      if (spare_waits_.empty()) {
        waiting_.try_emplace(r.addr, std::move(r));
        continue;
      }
      auto& node = spare_waits_.back();
      // A node outside the map may have its key rewritten, so this entry costs no allocation. The
      // key was just found absent, so the insert takes the node.
      node.key() = r.addr;
      node.mapped() = std::move(r);
      waiting_.insert(std::move(node));
      spare_waits_.pop_back();
    } else {
      // The older request would otherwise never hear back.
      IoBatchArray idx;
      idx.push(it->second.index);
      if (!it->second.sender.send(
              NpuEvent::failed(idx, "wait request replaced by a newer one for the same address")))
        rt_log(LogLevel::Warn, kThreadedLogTarget, "fail to send the event");
      it->second = std::move(r);
    }
  }
  requests.clear();
}

void CommitServer::on_commits(std::span<const CommitInfo> commits) {
  for (const auto& c : commits) {
    auto it = waiting_.find(c.addr);
    if (it == waiting_.end()) {
      // Two commits for one address with no request between them leave just the later one.
      cache_[c.addr] = c;
      continue;
    }
    auto node = waiting_.extract(it);
    WaitRequest r = std::move(node.mapped());
    // A parked node can stay idle for long, so it must hold nothing of the old request.
    node.mapped() = WaitRequest{};
    if (spare_waits_.size() < kSpareWaits) spare_waits_.push_back(std::move(node));
    dispatch(std::move(r), c);
  }
}

void CommitServer::dispatch(WaitRequest r, const CommitInfo& commit) {
  if (rt_log_enabled(LogLevel::Trace, kThreadedLogTarget))
    rt_log(LogLevel::Trace, kThreadedLogTarget, npu_utils::debug(commit));
  if (r.buf_with_aligned_size) {
    auto& b = reads_of(r.run_id);
    // Room for a whole batch at once: the outputs of a task come together.
    if (b.reads.capacity() == 0) b.reads.reserve(IoBatchArray::kCapacity);
    if (!b.sender) b.sender = r.sender;
    // The whole batch is answered through its first request's sender; one with a different sink is
    // just kept alive.
    if (!b.sender.same_sink(r.sender)) b.keep.push_back(std::move(r.sender));
    b.reads.push_back(IoReadRequest{r.addr, r.buf_with_aligned_size->dest, r.index,
                                    r.buf_with_aligned_size->aligned_size, r.loadable});
    // Of ten reads for one run, the eighth sends a batch and the last two wait for flush. The
    // batch is moved out first because b refers to the entry being erased.
    if (b.reads.size() == IoBatchArray::kCapacity) {
      Batch full = std::move(b);
      reads_.erase(r.run_id);
      sink_(std::move(full.reads), std::move(full.sender), std::move(full.keep));
    }
    return;
  }
  auto& b = events_[r.run_id];
  if (!b.sender) b.sender = r.sender;
  if (!b.sender.same_sink(r.sender)) b.keep.push_back(std::move(r.sender));
  b.events.push(r.index);
  // Checked after each push, so the next push finds room.
  if (b.events.full()) {
    send_commit_events(b.events, b.sender);
    events_.erase(r.run_id);
  }
}

CommitServer::Batch& CommitServer::reads_of(std::uint64_t run) {
  auto it = reads_.find(run);
  if (it != reads_.end()) return it->second;
  if (!spare_reads_) return reads_[run];
  spare_reads_.key() = run;
  // The run was just found absent, so the insert succeeds and position is the new entry.
  Batch& b = reads_.insert(std::move(spare_reads_)).position->second;
  spare_reads_ = {};
  return b;
}

void CommitServer::flush() {
  while (!reads_.empty()) {
    auto node = reads_.extract(reads_.begin());
    sink_(std::move(node.mapped().reads), std::move(node.mapped().sender),
          std::move(node.mapped().keep));
    // dispatch sets a sender only where there is none, so one left in the spare node would get
    // another run's answers.
    node.mapped() = Batch{};
    if (!spare_reads_) spare_reads_ = std::move(node);
  }
  for (auto& [run, b] : events_) {
    rt_logf(LogLevel::Trace, kThreadedLogTarget, "Send {} commit events to Run {}", b.events.size(),
            run);
    send_commit_events(b.events, b.sender);
  }
  events_.clear();
}

void CommitServer::withdraw(const EventSender& events) {
  // Requests already dispatched into a batch are not touched and still get their answer.
  std::erase_if(waiting_, [&](const auto& entry) { return entry.second.sender.same_sink(events); });
}

// Batches and cached commits stay as they are, so matched requests keep their own answers.
void CommitServer::fail_waiting(const std::string& reason) {
  for (auto& [addr, r] : waiting_) {
    IoBatchArray idx;
    idx.push(r.index);
    if (!r.sender.send(NpuEvent::failed(idx, reason)))
      rt_log(LogLevel::Warn, kThreadedLogTarget, "fail to send the event");
  }
  waiting_.clear();
}

// The last two figures count runs with an open batch, not single requests.
std::string CommitServer::stats() const {
  return fmt::format(
      "CommitServer Stats {{ waiting_list:{}, commit_cache: {}, io_requests: {}, commit_events: {} "
      "}}",
      waiting_.size(), cache_.size(), reads_.size(), events_.size());
}

}  // namespace oskavel_rt_core::npu
