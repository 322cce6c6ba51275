// The usual close of a span, in line where the collector closes it: a span
// that only the layer registry sees, addressed to all of its layers, when
// the calling thread's copy of the registry's list is current, goes to each
// span-export layer there with no virtual call and no walk of its own.
// Everything else takes the layers' calls.
#pragma once

#include <cstdint>

#include "oskavel-telemetry/src/dynamic_registry/registry.h"
#include "oskavel-telemetry/src/exporter/telemetry_layer.h"
#include "oskavel-telemetry/src/span_clock.h"
#include "oskavel-telemetry/src/thread_state.h"

namespace oskavel_telemetry {

namespace detail {
// The export queue's top once the exporter thread has taken its last spans:
// no closed span is at this address.
inline ClosedSpan* closed_export_queue() {
  return reinterpret_cast<ClosedSpan*>(std::uintptr_t{1});
}
}  // namespace detail

inline void SwitchableExporterLayer::close_span(SpanNode& span, detail::ThreadState& state) {
  if (!recording_.load(std::memory_order_relaxed)) return;
  // Another export layer may have seen the close first: one end for all. A
  // span given its end needs no clock.
  const std::optional<SystemTime>& explicit_end = span.closed_end();
  if (!explicit_end && span.closed_at == SystemTime{}) span.closed_at = SpanClock::now();
  if (failed_.load(std::memory_order_relaxed)) return;
  // The span's record is made on the exporter thread from this copy: the
  // node goes back to its pool when the span's close is done (after the
  // export when a field keeps a subject alive). The copy comes
  // first: the queue's two steps then find its line here, whichever thread
  // wrote it last. It looks at the category on its way through the fields:
  // a span the exporter would drop goes straight back.
  ClosedSpan* closed = take_closed_span(state);
  if (!closed->fill(span, explicit_end.value_or(span.closed_at), categories_.get())) [[unlikely]] {
    put_back_closed_span(closed, state);
    return;
  }
  const std::size_t before = queue_.count.fetch_add(1, std::memory_order_relaxed);
  if (before >= settings_.queue_capacity) [[unlikely]] {
    not_queued(closed, state, true);
    return;
  }
  ClosedSpan* newest = queue_.newest.load(std::memory_order_relaxed);
  do {
    if (newest == detail::closed_export_queue()) [[unlikely]] {
      not_queued(closed, state, false);
      return;
    }
    closed->next = newest;
  } while (!queue_.newest.compare_exchange_weak(newest, closed, std::memory_order_release,
                                                std::memory_order_relaxed));
  // The first span starts the exporter's interval, a full batch ends it.
  if (newest == nullptr || before + 1 == settings_.max_batch) wake();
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
