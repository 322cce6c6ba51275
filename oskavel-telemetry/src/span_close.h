// The usual close of a span, in line where the collector closes it: a span
// that only the layer registry sees, addressed to all of its layers, when
// the calling thread's copy of the registry's list is current, goes to each
// span-export layer there with no virtual call and no walk of its own.
// Everything else takes the layers' calls.
#pragma once

#include <atomic>
#include <cstdint>

#include "oskavel-telemetry/src/dynamic_registry/registry.h"
#include "oskavel-telemetry/src/exporter/telemetry_layer.h"
#include "oskavel-telemetry/src/span_clock.h"
#include "oskavel-telemetry/src/thread_state.h"

namespace oskavel_telemetry {

inline void SwitchableExporterLayer::close_span(SpanNode& span, detail::ThreadState& state) {
  if (!recording_.load(std::memory_order_relaxed)) return;
  // Another export layer may have seen the close first: one end for all. A
  // span given its end needs no clock.
  const std::optional<SystemTime>& explicit_end = span.closed_end();
  if (!explicit_end && span.closed_at == SystemTime{}) span.closed_at = SpanClock::now();
  if (failed_.load(std::memory_order_relaxed)) return;
  // The span's record is made on the exporter thread from a copy: the node
  // goes back to its pool when the span's close is done (after the export
  // when a field keeps a subject alive). A span the exporter would drop (its
  // category) goes no further: no copy is taken for it.
  if (categories_ != nullptr && !in_categories(span, *categories_)) [[unlikely]]
    return;
  ClosedSpan* closed = take_closed_span(state);
  closed->fill(span, explicit_end.value_or(span.closed_at));
  // The count taken is read first: the claimed count read after it is no
  // smaller, so the difference is the queued spans or more.
  const std::uint64_t taken = taken_.load(std::memory_order_acquire);
  std::uint64_t at = queue_.claimed.load(std::memory_order_relaxed);
  do {
    if ((at & kShut) != 0) [[unlikely]] {
      not_queued(closed, state, false);
      return;
    }
    if (at - taken >= settings_.queue_capacity) [[unlikely]] {
      not_queued(closed, state, true);
      return;
    }
    // Ordered with the check of `sleeping_` below (the exporter thread
    // sets it, then looks at the count).
  } while (!queue_.claimed.compare_exchange_weak(at, at + 1, std::memory_order_seq_cst,
                                                 std::memory_order_relaxed));
  ClosedSpan*& slot = slots_[at & mask_];
  // The ring is large, its lines cold when written: the first slot of a
  // line asks for the next line (the ring has one spare line past its end).
  if ((at & 7) == 0) warm_lines<true>(&slot + 8, 64);
  std::atomic_ref<ClosedSpan*>(slot).store(closed, std::memory_order_release);
  // The first span after a pause wakes the exporter thread, and so does a
  // queue filling faster than its interval takes the spans (each flag is
  // set by the exporter thread, or cleared, before it looks at the count).
  if (sleeping_.load(std::memory_order_seq_cst)) [[unlikely]] {
    if (sleeping_.exchange(false)) wake();
  } else if (at + 1 - taken >= wake_at_) [[unlikely]] {
    if (!woken_.load(std::memory_order_seq_cst) && !woken_.exchange(true)) wake();
  }
}

inline bool DynamicRegistry::close_current(SpanNode& span, detail::ThreadState& state) {
  detail::ThreadState::RegistryCache& cache = state.registry;
  if (cache.owner != this || cache.version != version_.load(std::memory_order_acquire) ||
      span.target_layers != kAllTargetLayers) [[unlikely]]
    return false;
  // While it runs no walk inside it replaces the thread's copy.
  ++cache.walking;
  struct Done {
    int& walking;
    ~Done() { --walking; }
  } done{cache.walking};
  for (const Entry& entry : *static_cast<const Entries*>(cache.entries.get())) {
    if (entry.exporter != nullptr) [[likely]] {
      entry.exporter->close_span(span, state);
    } else {
      entry.layer->on_close_with(span, state);
    }
  }
  return true;
}

}  // namespace oskavel_telemetry
