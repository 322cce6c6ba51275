// What the tracing core keeps per thread, in one record. The library is built
// position-independent (the Python module loads it with dlopen), so every
// thread-local is a lookup call: an operation finds this record once and
// passes it on instead of looking up a separate variable for each item.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "oskavel-telemetry/src/metadata.h"

namespace oskavel_telemetry {

class Subscriber;
class SpanNode;

namespace detail {

// The dynamic registry's filter state of a thread: the enabled map (a set
// bit: that filter refused the callsite being processed) and the interest
// accumulator.
struct DynamicFilterState {
  std::uint64_t enabled_map = 0;
  std::optional<Interest> interest;
};

struct ThreadState {
  // The thread's scoped subscriber (`ScopedDispatch`), or null.
  Subscriber* scoped_subscriber = nullptr;
  // Inside a subscriber callback: events and spans made there reach no layer.
  bool dispatching = false;
  // 0 until first asked (`current_thread_number`).
  std::uint64_t number = 0;
  DynamicFilterState filter_state;
  // The entered spans, innermost last.
  std::vector<SpanNode*> entered;
  // Null until first asked or set (`current_thread_name`). Names last as
  // long as the process and count no references: a span copies it freely.
  std::shared_ptr<const std::string> name;
  // The pool this thread's span nodes come from (span_node.cpp), or null.
  void* node_pool = nullptr;
  // The pool of the closed spans this thread queues for export
  // (exporter/closed_span.cpp), or null.
  void* closed_span_pool = nullptr;
  // A span closing on this thread whose copy an export layer wrote but
  // queues only once the close is done with the node (span_close.h): with
  // the node's hold taken over by the copy, the export thread may let it go
  // as soon as it is queued.
  struct PendingClose {
    const SpanNode* span = nullptr;
    void* layer = nullptr;
    void* queue = nullptr;
    bool took_hold = false;
  } pending_close;
  // The span ids this thread hands out next: a block of the process-wide
  // count, [next_span_id, span_ids_end) (collector.cpp).
  std::uint64_t next_span_id = 0;
  std::uint64_t span_ids_end = 0;
  // Where the thread's sequence of root trace ids is (collector.cpp); seeded
  // at random on the thread's first root.
  std::uint64_t trace_ids = 0;
  bool trace_ids_seeded = false;
  // The dynamic registry's last snapshot of its layer list, for walks.
  struct RegistryCache {
    const void* owner = nullptr;
    std::uint64_t version = 0;
    std::shared_ptr<const void> entries;
    int walking = 0;
  } registry;

  constexpr ThreadState() = default;
  ThreadState(const ThreadState&) = delete;
  ThreadState& operator=(const ThreadState&) = delete;
  // Leaves every member empty but usable: a destructor of another
  // thread-local that runs later may still make or close a span.
  ~ThreadState();
};

// The calling thread's record once it is made (null before): a pointer,
// which needs no construction guard, so finding the record is one lookup.
extern constinit thread_local ThreadState* current_thread_state;
// Makes the calling thread's record.
ThreadState& first_thread_state();
inline ThreadState& thread_state() {
  if (ThreadState* state = current_thread_state) [[likely]]
    return *state;
  return first_thread_state();
}

std::uint64_t assign_thread_number(ThreadState& state);
inline std::uint64_t thread_number(ThreadState& state) {
  return state.number != 0 ? state.number : assign_thread_number(state);
}
// Names the thread that has none yet ("main" or empty).
const std::shared_ptr<const std::string>& first_thread_name(ThreadState& state);
inline const std::shared_ptr<const std::string>& thread_name(ThreadState& state) {
  if (state.name != nullptr) [[likely]]
    return state.name;
  return first_thread_name(state);
}

// The process-wide default, or null (`set_global_default`).
extern std::atomic<Subscriber*> global_subscriber;
// The default of every thread without a scoped one in its place, or null
// (`ProcessScopedDispatch`).
extern std::atomic<Subscriber*> process_override;

// `current_subscriber()` and `current_span_node()` of the thread whose record
// `state` is (in line: each span and enabled check asks).
inline Subscriber* current_subscriber(const ThreadState& state) {
  if (state.scoped_subscriber != nullptr) return state.scoped_subscriber;
  if (Subscriber* s = process_override.load(std::memory_order_acquire)) return s;
  return global_subscriber.load(std::memory_order_acquire);
}
inline SpanNode* current_span_node(const ThreadState& state) {
  return state.entered.empty() ? nullptr : state.entered.back();
}

// Marks the thread as inside a subscriber callback for its lifetime, as
// `DispatchScope` does, on a record already found.
class DispatchingOn {
 public:
  explicit DispatchingOn(ThreadState& state) : state_(state), previous_(state.dispatching) {
    state.dispatching = true;
  }
  ~DispatchingOn() { state_.dispatching = previous_; }
  DispatchingOn(const DispatchingOn&) = delete;
  DispatchingOn& operator=(const DispatchingOn&) = delete;

 private:
  ThreadState& state_;
  bool previous_;
};

// Hands a finished thread's node pool on to the next new thread.
void retire_node_pool(void* pool);
// The same for its pool of closed spans.
void retire_closed_span_pool(void* pool);

}  // namespace detail
}  // namespace oskavel_telemetry
