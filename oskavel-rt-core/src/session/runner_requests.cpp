// Pending requests of a runner: insertion, delivery, failure and the two
// kinds of wait.
#include "oskavel-rt-core/src/session/runner_requests.h"

#include <algorithm>
#include <ctime>

#include "npu-utils/src/invariant.h"
#include "npu-utils/src/mutex.h"
#include "oskavel-rt-core/src/async_runtime/futex.h"
#include "oskavel-rt-core/src/async_runtime/spin.h"
#include "oskavel-rt-core/src/session/log_target.h"
#include "oskavel-telemetry/src/macros.h"

namespace oskavel_rt_core::session {

using async_runtime::futex_wait;
using async_runtime::futex_wake_all;

namespace {

// A waiting thread polls before it parks, for a spell sized to its last
// waits (see SpinWindow): a thread that runs requests back to back waits
// about one round each time.
thread_local async_runtime::SpinWindow t_spin;

}  // namespace

// Holds each run's answer between the routing task that produces it and the caller that waits for
// it. Outputs, error, waiter and the finished flag change under the table's mutex; publish then
// runs without the lock, marks the atomic state done and wakes the parked thread or resumes the
// coroutine. An entry is finished once, by deliver, fail or fail_all, and stays in the table until
// take_outputs or remove takes it out. The map node freed by a removal is rekeyed by the next
// insert.
std::expected<RunnerRequests::PendingRequestPtr, RuntimeErrorKind> RunnerRequests::insert(
    std::uint64_t tag, [[maybe_unused]] std::size_t count_hint) {
  // No room is reserved for the outputs: the first answer's list is moved in
  // whole and would replace it.
  auto slot = std::make_shared<PendingRequest>();
  npu_utils::MutexLock lock(mutex_);
  if (closed_)
    return std::unexpected(RuntimeErrorKind::unit(RuntimeErrorKind::Kind::SessionTerminated));
  if (spare_node_.empty()) {
    if (!pending_.emplace(tag, slot).second) npu_utils::invariant_failed("same tag was reused");
    return slot;
  }
  spare_node_.key() = tag;
  spare_node_.mapped() = slot;
  auto inserted = pending_.insert(std::move(spare_node_));
  // A refused insert hands the node back. Its slot is dropped first, so the spare never keeps a
  // request alive.
  if (!inserted.inserted) {
    inserted.node.mapped().reset();
    spare_node_ = std::move(inserted.node);
    npu_utils::invariant_failed("same tag was reused");
  }
  return slot;
}

// Extracting unlinks the entry without freeing its node, and moving the pointer out leaves the
// spare empty. One spare is kept at most; a further node is freed here.
RunnerRequests::PendingRequestPtr RunnerRequests::erase_keeping_node(
    std::unordered_map<std::uint64_t, PendingRequestPtr>::iterator it) {
  auto node = pending_.extract(it);
  PendingRequestPtr slot = std::move(node.mapped());
  if (spare_node_.empty()) spare_node_ = std::move(node);
  return slot;
}

void RunnerRequests::remove(std::uint64_t tag) {
  // Released after the lock: a waiter may own a coroutine that removes too.
  PendingRequestPtr gone;
  std::shared_ptr<detail::AsyncWaiter> waiter;
  // Declared last, so it unlocks before the two pointers above let go of what they hold.
  npu_utils::MutexLock lock(mutex_);
  auto it = pending_.find(tag);
  if (it == pending_.end()) return;
  gone = erase_keeping_node(it);
  // Taken out of the slot as well, because the caller may still hold the slot and would keep the
  // waiter alive with it.
  waiter = std::move(gone->waiter);
}

std::size_t RunnerRequests::size() const {
  npu_utils::MutexLock lock(mutex_);
  return pending_.size();
}

void RunnerRequests::deliver(std::uint64_t tag, TensorOutputs outputs, bool more) {
  PendingRequestPtr slot;
  std::shared_ptr<detail::AsyncWaiter> waiter;
  {
    npu_utils::MutexLock lock(mutex_);
    auto it = pending_.find(tag);
    if (it == pending_.end()) return;  // abandoned: `outputs` are released below
    slot = it->second;
    // A finished entry stays findable until its result is taken, so a surplus event can still
    // reach it; its outputs are dropped.
    if (slot->finished) {
      OSK_ERROR(kRunnerLogTarget, "the \"last\" output event for given request was issued twice");
      return;
    }
    // Lists join in arrival order: an event with two outputs and `more` set, then a last one with
    // one output, leave three in the slot.
    if (slot->outputs.empty()) {
      slot->outputs = std::move(outputs);
    } else {
      for (auto& o : outputs) slot->outputs.push_back(std::move(o));
    }
    if (more) return;
    slot->finished = true;
    waiter = std::move(slot->waiter);
  }
  // The local `slot` keeps the request alive through the wake-up, even if the woken caller removes
  // the entry at once.
  publish(*slot, std::move(waiter));
}

void RunnerRequests::fail(std::uint64_t tag, const RuntimeErrorKind& error) {
  PendingRequestPtr slot;
  std::shared_ptr<detail::AsyncWaiter> waiter;
  {
    npu_utils::MutexLock lock(mutex_);
    auto it = pending_.find(tag);
    // Outputs that arrived before the failure stay in the slot, but take_outputs returns the error
    // instead of them.
    if (it == pending_.end() || it->second->finished) return;
    slot = it->second;
    slot->error = error;
    slot->finished = true;
    waiter = std::move(slot->waiter);
  }
  publish(*slot, std::move(waiter));
}

void RunnerRequests::fail_all(const RuntimeErrorKind& error, bool refuse_new) {
  std::vector<std::pair<PendingRequestPtr, std::shared_ptr<detail::AsyncWaiter>>> woken;
  {
    npu_utils::MutexLock lock(mutex_);
    // Set under the same lock as the sweep, so an insert either lands before it and is failed
    // here, or comes after it and is refused.
    if (refuse_new) closed_ = true;
    for (auto& [tag, slot] : pending_) {
      if (slot->finished) continue;
      slot->error = error;
      slot->finished = true;
      woken.emplace_back(slot, std::move(slot->waiter));
    }
  }
  for (auto& [slot, waiter] : woken) publish(*slot, std::move(waiter));
}

void RunnerRequests::publish(PendingRequest& slot, std::shared_ptr<detail::AsyncWaiter> waiter) {
  // The exchange pairs with the acquire load in is_done. Only a state that was Parked needs the
  // futex wake; a thread still polling sees Done by itself.
  if (slot.state.exchange(PendingRequest::Done, std::memory_order_acq_rel) ==
      PendingRequest::Parked)
    futex_wake_all(slot.state);
  if (waiter) waiter->complete({});
}

bool RunnerRequests::wait_blocking(PendingRequest& slot,
                                   std::optional<std::chrono::steady_clock::time_point> deadline) {
  using Clock = std::chrono::steady_clock;
  // Polls first: an answer that comes soon costs no park and wake-up.
  const auto started = Clock::now();
  auto limit = std::chrono::nanoseconds::max();
  if (deadline) limit = std::chrono::nanoseconds(*deadline - started);
  if (t_spin.spin([&] { return is_done(slot); }, limit)) return true;
  std::uint32_t expected = PendingRequest::Pending;
  // On success, publish will find Parked and wake this thread. On failure, Done means the answer
  // came first, while Parked was left by an earlier wait that timed out, and the loop goes on
  // waiting.
  if (!slot.state.compare_exchange_strong(expected, PendingRequest::Parked,
                                          std::memory_order_acq_rel) &&
      expected == PendingRequest::Done)
    return true;
  for (;;) {
    if (is_done(slot)) {
      t_spin.parked(Clock::now() - started);
      return true;
    }
    if (!deadline) {
      // The futex sleeps only while the state is still Parked, so a Done stored after the check
      // above is not missed. An early return just loops.
      futex_wait(slot.state, PendingRequest::Parked, nullptr);
      continue;
    }
    auto left = *deadline - Clock::now();
    // The time left is worked out anew on each pass, and the last check still catches an answer
    // that arrived right at the deadline.
    if (left <= Clock::duration::zero()) return is_done(slot);
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    // Split into whole seconds and the rest: 2,500,000,000 ns gives 2 s and 500,000,000 ns.
    struct timespec ts{static_cast<std::time_t>(ns / 1000000000),
                       static_cast<long>(ns % 1000000000)};
    futex_wait(slot.state, PendingRequest::Parked, &ts);
  }
}

RunResult RunnerRequests::take_outputs(std::uint64_t tag, PendingRequest& slot) {
  PendingRequestPtr gone;
  TensorOutputs outputs;
  std::optional<RuntimeErrorKind> error;
  {
    npu_utils::MutexLock lock(mutex_);
    outputs = std::move(slot.outputs);
    error = std::move(slot.error);
    auto it = pending_.find(tag);
    // The entry may already be gone through remove; the result is read from the slot, so it does
    // not depend on the table.
    if (it != pending_.end()) gone = erase_keeping_node(it);
  }
  if (error) return std::unexpected(std::move(*error));
  std::vector<npu::HostBuffer> buffers;
  buffers.reserve(outputs.size());
  for (auto& [index, buffer] : outputs) buffers.push_back(std::move(buffer));
  return buffers;
}

void RunnerRequests::park(PendingRequest& slot, std::shared_ptr<detail::AsyncWaiter> waiter) {
  {
    npu_utils::MutexLock lock(mutex_);
    // Checked under the lock that sets `finished`: either the waiter is stored in time for the
    // finishing side to take it, or it is completed below, outside the lock.
    if (!slot.finished) {
      slot.waiter = std::move(waiter);
      return;
    }
  }
  waiter->complete({});
}

bool RunnerRequests::unpark(PendingRequest& slot,
                            const std::shared_ptr<detail::AsyncWaiter>& waiter) {
  npu_utils::MutexLock lock(mutex_);
  // The finishing side moves the waiter out under this mutex, so a mismatch means completion has
  // it and the cancellation must leave it alone.
  if (slot.waiter != waiter) return false;
  slot.waiter.reset();
  return true;
}

}  // namespace oskavel_rt_core::session
