// The process-wide and thread-scoped dispatchers and the interest cache.
#include "oskavel-telemetry/src/dispatch.h"

#include <algorithm>

#include "npu-utils/src/mutex.h"
#include "oskavel-telemetry/src/callsite.h"
#include "oskavel-telemetry/src/span.h"
#include "oskavel-telemetry/src/thread_state.h"

namespace oskavel_telemetry {
namespace detail {
// Both ceilings start at Off and stay there until `rebuild_interest_cache` first runs.
std::atomic<std::uint8_t> max_level{static_cast<std::uint8_t>(LevelFilter::Off)};
std::atomic<std::uint8_t> max_event_level{static_cast<std::uint8_t>(LevelFilter::Off)};
std::atomic<std::uint64_t> interest_epoch{1};
std::atomic<Subscriber*> global_subscriber{nullptr};
std::atomic<Subscriber*> process_override{nullptr};
}  // namespace detail

namespace {

using detail::global_subscriber;
using detail::process_override;
// Live scoped dispatchers of both kinds, summed over all threads: while it is above zero, the
// level ceilings and cached interests are opened up for every thread, not just the one with a
// scope.
std::atomic<int> scoped_count{0};
// Keeps the check for a process-wide dispatcher and its setting together.
npu_utils::Mutex global_mutex;

}  // namespace

bool set_global_default(std::shared_ptr<Subscriber> subscriber) {
  {
    npu_utils::MutexLock lock(global_mutex);
    if (global_subscriber.load() != nullptr) return false;
    // Kept for the life of the process: spans and events may reach it from
    // any thread until the very end, static destructors included.
    auto* kept = new std::shared_ptr<Subscriber>(std::move(subscriber));
    // Pairs with the acquire load in `compute_interest`: a thread that sees the pointer also sees
    // the subscriber fully built.
    global_subscriber.store(kept->get(), std::memory_order_release);
  }
  // Must follow the store, since the rebuild reads the pointer; run earlier, it could leave the
  // ceilings at Off.
  rebuild_interest_cache();
  return true;
}

bool has_global_default() {
  return global_subscriber.load() != nullptr;
}

Subscriber* current_subscriber() {
  return detail::current_subscriber(detail::thread_state());
}

// Scopes on one thread nest by saving the pointer they replace, so they must end in reverse order
// and on the thread that began them.
ScopedDispatch::ScopedDispatch(std::shared_ptr<Subscriber> subscriber)
    : subscriber_(std::move(subscriber)), previous_(detail::thread_state().scoped_subscriber) {
  detail::thread_state().scoped_subscriber = subscriber_.get();
  scoped_count.fetch_add(1);
  rebuild_interest_cache();
}

ScopedDispatch::~ScopedDispatch() {
  detail::thread_state().scoped_subscriber = previous_;
  scoped_count.fetch_sub(1);
  rebuild_interest_cache();
}

ProcessScopedDispatch::ProcessScopedDispatch(std::shared_ptr<Subscriber> subscriber)
    : subscriber_(std::move(subscriber)), previous_(process_override.load()) {
  process_override.store(subscriber_.get());
  scoped_count.fetch_add(1);
  rebuild_interest_cache();
}

ProcessScopedDispatch::~ProcessScopedDispatch() {
  process_override.store(previous_);
  scoped_count.fetch_sub(1);
  rebuild_interest_cache();
}

// The ceilings are stored before the epoch advances, so a thread that acquires the new epoch sees
// them too.
void rebuild_interest_cache() {
  LevelFilter level = LevelFilter::Off;
  LevelFilter events = LevelFilter::Off;
  if (scoped_count.load() > 0) {
    // Scoped subscribers are not asked for hints: everything passes the ceiling and the decision
    // falls to `enabled`.
    level = events = LevelFilter::Trace;
  } else if (Subscriber* global = global_subscriber.load()) {
    level = global->max_level_hint().value_or(LevelFilter::Trace);
    // No hint means no bound. With no span bound and an event hint of Info, the ceilings are Trace
    // and Info; with a level hint of Info and no event hint, both are Info.
    events = std::min(level, global->max_event_level_hint().value_or(LevelFilter::Trace));
  }
  detail::max_level.store(static_cast<std::uint8_t>(level), std::memory_order_relaxed);
  detail::max_event_level.store(static_cast<std::uint8_t>(events), std::memory_order_relaxed);
  detail::interest_epoch.fetch_add(1, std::memory_order_acq_rel);
}

namespace detail {

Interest compute_interest(const Metadata& metadata) {
  // Thread-scoped subscribers differ per thread: ask on every use.
  if (scoped_count.load() > 0) return Interest::Sometimes;
  Subscriber* global = global_subscriber.load(std::memory_order_acquire);
  if (global == nullptr) return Interest::Never;
  return global->register_callsite(metadata);
}

// Null means disabled. A thread already inside a subscriber callback gets null, so what a
// subscriber emits itself does not recurse into it. `Always` skips only the `enabled` call.
ThreadState* enabled_on_thread(const Metadata& metadata, Interest interest) {
  ThreadState& state = thread_state();
  if (state.dispatching) return nullptr;
  Subscriber* subscriber = current_subscriber(state);
  if (subscriber == nullptr) return nullptr;
  if (interest == Interest::Always) return &state;
  DispatchingOn guard(state);
  return subscriber->enabled(metadata) ? &state : nullptr;
}

}  // namespace detail

void dispatch_event(const Callsite& callsite, std::span<const FieldValue> values) {
  detail::ThreadState& state = detail::thread_state();
  Subscriber* subscriber = detail::current_subscriber(state);
  if (subscriber == nullptr) return;
  detail::DispatchingOn guard(state);
  const SpanNode* parent = detail::current_span_node(state);
  // The current span may belong to another subscriber, as when a scope begins inside an open span;
  // the event then has no parent.
  if (parent != nullptr && parent->owner != subscriber) parent = nullptr;
  subscriber->event(Event{&callsite.metadata(), values, parent});
}

namespace detail {
DispatchScope::DispatchScope() : previous_(thread_state().dispatching) {
  thread_state().dispatching = true;
}
DispatchScope::~DispatchScope() {
  // Restores the saved value rather than false, so an inner scope's end leaves the outer one
  // marked.
  thread_state().dispatching = previous_;
}
}  // namespace detail

}  // namespace oskavel_telemetry
