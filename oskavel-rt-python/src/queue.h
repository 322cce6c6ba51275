// The queue's pieces its files share: the receiver's lock hold, the
// awaitable receive, the context table's garbage-collector support and the
// two classes' getters.
#pragma once

#include "oskavel-rt-python/src/runtime_api.h"

namespace oskavel_rt_python {

// Gives the receiver's lock back when it goes.
struct LockHold {
  std::shared_ptr<oskavel_rt_core::channel::AsyncSemaphore> lock;
  ~LockHold() {
    if (lock) lock->add_permits(1);
  }
};

// The context table takes part in cyclic garbage collection: its objects are
// visited, and a clear releases them.
template <typename Obj>
int visit_contexts(Obj& obj, visitproc visit, void* arg) {
  return obj.value.contexts ? obj.value.contexts->traverse(visit, arg) : 0;
}
template <typename Obj>
void clear_contexts(Obj& obj) {
  if (obj.value.contexts) obj.value.contexts->clear();
}
template <typename Obj>
py::custom_type_setup contexts_gc() {
  return gc_support<Obj, &visit_contexts<Obj>, &clear_contexts<Obj>>();
}

// Waits `d` on the current executor.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d);

// The answer one awaitable receive took from the queue, counted in its
// receiver's `unsettled` from the take until the last holder goes (the
// receive's work and its future's completion, which either gives it to the
// caller or keeps it for the next receive).
class Claim {
 public:
  explicit Claim(std::shared_ptr<ReceiverState> state) : state_(std::move(state)) {}
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;
  ~Claim() {
    if (holds_) state_->unsettled.fetch_sub(1);
  }
  // Called once, before the receiver's lock is given back.
  void hold() {
    holds_ = true;
    state_->unsettled.fetch_add(1);
  }
  bool holds() const { return holds_; }
  ReceiverState& state() const { return *state_; }

 private:
  std::shared_ptr<ReceiverState> state_;
  std::atomic<bool> holds_{false};
};

// Counts a receive in its receiver's `receiving` while it lives.
class Receiving {
 public:
  explicit Receiving(std::shared_ptr<ReceiverState> state) : state_(std::move(state)) {
    state_->receiving.fetch_add(1);
  }
  Receiving(Receiving&&) noexcept = default;
  Receiving& operator=(Receiving&&) = delete;
  ~Receiving() {
    if (state_) state_->receiving.fetch_sub(1);
  }

 private:
  std::shared_ptr<ReceiverState> state_;
};

// An awaitable receive for a caller that may stop waiting (`abandoned`):
// what then arrives is kept for the next receive. With `end_marker`, the
// queue's end is StopAsyncIteration (iteration) instead of the closed error;
// it comes only after every answer taken by earlier receives was settled.
Work recv_work(ReceiverValue v, std::shared_ptr<std::atomic<bool>> abandoned,
               std::shared_ptr<Claim> claim, bool end_marker, Receiving receiving);
// The future of an awaitable receive whose answer is ready now (the lock
// held, on the loop's thread): taken without a hand-off when no earlier
// receive is on its way, and completed on the loop's next turn as
// `recv_work`'s would be (or at its await, if that comes first). Nothing
// when the receive has to wait.
std::optional<py::object> recv_ready(const ReceiverValue& v, bool end_marker);
// Keeps the answer of a receive whose caller cancelled, a result or an
// error, for the next receive.
Unclaimed keep_unclaimed(std::shared_ptr<Claim> claim);

// An awaitable receive for the running loop (the lock held): an answer
// ready now as recv_ready gives it; else a future of the loop, completed on
// the loop's thread as answers come (see AsyncReceives), or by recv_work
// for a loop that watches no descriptor. With `end_marker`, the end is
// StopAsyncIteration.
py::object recv_awaitable(const ReceiverValue& v, bool end_marker);
// Has the receives waiting on a loop look at the receiver again (from any
// thread): after a close, which ends them.
void wake_waiting_receives(ReceiverState& st);

}  // namespace oskavel_rt_python
