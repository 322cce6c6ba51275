// The usual close of a span, in line where the collector closes it: a span
// that only the layer registry sees, addressed to all of its layers, when
// the calling thread's copy of the registry's list is current, goes to each
// span-export layer there with no virtual call and no walk of its own.
// Everything else takes the layers' calls.
#pragma once

#include <atomic>
#include <cstdint>

#include "oskavel-telemetry/src/dynamic_registry/filter_state.h"
#include "oskavel-telemetry/src/dynamic_registry/registry.h"
#include "oskavel-telemetry/src/exporter/export_queue.h"
#include "oskavel-telemetry/src/exporter/telemetry_layer.h"
#include "oskavel-telemetry/src/span_clock.h"
#include "oskavel-telemetry/src/thread_state.h"

namespace oskavel_telemetry {

inline void SwitchableExporterLayer::close_span(SpanNode& span, detail::ThreadState& state,
                                                bool deferred) {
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
  // The span goes into this thread's queue for the layer: a plain store
  // of the record, one of the thread's count.
  detail::ExportQueue* queue = detail::export_queue(state, id_);
  if (queue == nullptr) [[unlikely]] {
    queue = attach_queue(state);
    if (queue == nullptr) return;
  }
  // The layer's removal took the last spans.
  if (shut_.load(std::memory_order_relaxed)) [[unlikely]]
    return;
  ClosedSpan* closed = queue->place(state);
  if (closed == nullptr) [[unlikely]] {
    drop();
    return;
  }
  // The first export layer of a close the collector finishes queues the
  // span once the close is done with the node, whose hold it may then
  // take over; any other queues it now.
  detail::ThreadState::PendingClose& pending = state.pending_close;
  if (deferred && pending.span == nullptr) [[likely]] {
    const bool took = closed->fill(span, explicit_end.value_or(span.closed_at), true);
    queue->commit();
    pending = {&span, this, queue, took};
    return;
  }
  closed->fill(span, explicit_end.value_or(span.closed_at));
  queue->commit();
  // A span closed while another waits to be queued in the same queue (a
  // close inside a later layer's) goes with it, after it.
  if (pending.queue == queue) [[unlikely]]
    return;
  publish(*queue);
}

inline void SwitchableExporterLayer::publish(detail::ExportQueue& queue) {
  const std::uint64_t waiting = queue.publish();
  // The count is published before the flag is read: the exporter thread
  // sets the flag, fences every thread (or this one fences), then looks at
  // the counts. The first span after a pause wakes the exporter thread.
  detail::light_fence(asymmetric_);
  if (sleeping_.load(std::memory_order_relaxed)) [[unlikely]] {
    if (sleeping_.exchange(false)) wake();
  } else if (waiting >= mark_.load(std::memory_order_relaxed)) [[unlikely]] {
    // A queue filling faster than the interval takes its spans.
    wake_at_mark(queue);
  }
}

inline bool detail::queue_pending_close(ThreadState& state, const SpanNode& span) {
  ThreadState::PendingClose& pending = state.pending_close;
  if (pending.span != &span) return false;
  const bool took = pending.took_hold;
  auto* layer = static_cast<SwitchableExporterLayer*>(pending.layer);
  auto* queue = static_cast<ExportQueue*>(pending.queue);
  pending = {};
  layer->publish(*queue);
  return took;
}

inline bool DynamicRegistry::close_current(SpanNode& span, detail::ThreadState& state) {
  detail::ThreadState::RegistryCache& cache = state.registry;
  if (cache.owner != this || cache.version != version_.load(std::memory_order_acquire) ||
      !dynamic_registry::TargetLayerSet::is_all(span.target_layers)) [[unlikely]]
    return false;
  // While it runs no walk inside it replaces the thread's copy.
  ++cache.walking;
  struct Done {
    int& walking;
    ~Done() { --walking; }
  } done{cache.walking};
  for (const Entry& entry : *static_cast<const Entries*>(cache.entries.get())) {
    if (entry.exporter != nullptr) [[likely]] {
      entry.exporter->close_span(span, state, true);
    } else {
      entry.layer->on_close_with(span, state);
    }
  }
  return true;
}

}  // namespace oskavel_telemetry
