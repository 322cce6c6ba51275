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

// An awaitable receive for a caller that may stop waiting (`abandoned`):
// what then arrives is kept for the next receive. With `end_marker`, the
// queue's end is StopAsyncIteration (iteration) instead of the closed error.
Work recv_work(ReceiverValue v, std::shared_ptr<std::atomic<bool>> abandoned, bool end_marker);
// Keeps a finished receive whose caller cancelled for the next receive.
Unclaimed keep_unclaimed(std::shared_ptr<ReceiverState> st);

}  // namespace oskavel_rt_python
