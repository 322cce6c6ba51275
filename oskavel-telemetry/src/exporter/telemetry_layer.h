// The span-export layer: when a span it sees closes, copies what the span's
// record needs into a compact closed span on the closing thread, in that
// thread's queue for the layer (export_queue.h), for the layer's exporter
// thread, which makes the records (fields plus
// "thread.name" and "thread.id", times and ids) and hands batches to the
// exporter (every short interval, sooner when the queues fill). Each queue
// is bounded: overflow drops spans and counts them. A recording switch pauses and
// resumes the layer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "oskavel-telemetry/src/exporter/closed_span.h"
#include "oskavel-telemetry/src/exporter/export_queue.h"
#include "oskavel-telemetry/src/exporter/exporter.h"
#include "oskavel-telemetry/src/layer.h"

namespace oskavel_telemetry {

struct ExportSettings {
  // Spans of one closing thread waiting for the exporter thread; more are
  // dropped.
  std::size_t queue_capacity = 65536;
  // Spans handed to the exporter per call, at most.
  std::size_t max_batch = 512;
  // While spans come, the exporter thread takes the queued ones this often,
  // or sooner when a closing thread finds `wake_at` spans queued: the usual
  // close wakes no thread (a wake is a system call on the closing thread).
  // A take that finds none lets it sleep until the next span's close wakes
  // it. Short, so the spans in flight stay within what the closing threads'
  // pools keep for reuse.
  std::chrono::microseconds flush_interval{1000};
  // The taken spans go to the exporter in calls of at most this many, and
  // between two calls the exporter thread lets the threads waiting for its
  // core run first (see `yield_below`): a thread it took the core from
  // waits out one call's export, not a whole batch's.
  std::size_t piece = 64;
  // The queued spans from which a closing thread wakes the exporter thread
  // (once a wait; 0: half a queue's capacity). Each of the closing threads'
  // queues wakes it at its share: fewer than this wait for the interval.
  std::size_t wake_at = 0;
  // The exporter thread lets others run between two calls (`piece`) only
  // while fewer spans than this are queued meanwhile: past it the thread
  // keeps its core (a yield on a busy machine can cost it others' whole
  // time slices, while the queue fills and drops spans).
  std::size_t yield_below = 64;
};

class SwitchableExporterLayer final : public Layer {
 public:
  explicit SwitchableExporterLayer(std::unique_ptr<SpanExporter> exporter,
                                   ExportSettings settings = {});
  ~SwitchableExporterLayer() override;

  // While paused it wants no span (none is made for it) and no event ever.
  Interest register_callsite(const Metadata& metadata) override;
  std::optional<LevelFilter> max_level_hint() const override;
  std::optional<LevelFilter> max_event_level_hint() const override { return LevelFilter::Off; }
  void on_close(SpanNode& span) override;
  void on_close_with(SpanNode& span, detail::ThreadState& state) override;
  // The same in line (span_close.h), where the collector closes a span;
  // `deferred`: the collector queues the span once it is done with it
  // (`detail::queue_pending_close`).
  inline void close_span(SpanNode& span, detail::ThreadState& state, bool deferred = false);
  // Queues the span written into `queue`'s next record.
  inline void publish(detail::ExportQueue& queue);
  const void* downcast(TypeKey key) const override {
    return key == type_key<SwitchableExporterLayer>() ? this : nullptr;
  }
  std::atomic<bool>* recording_switch() override { return &recording_; }
  // Acts on closes only.
  unsigned wanted_calls() const override { return 0; }
  // Stops taking spans, drains the queues into the exporter, shuts it down and
  // joins the thread, then releases the exporter (its file closes); logs a
  // warning when spans were dropped. Idempotent.
  void on_remove() override { shut_down(); }
  // The same, for a layer used as a fixed layer of a collector.
  void shut_down();
  // In a child forked while the layer lived (its export thread, lock and
  // condition are the parent's as they were at the fork): the copy takes
  // no span, and its shutdown writes nothing and waits for nothing.
  void set_aside_after_fork();

  std::uint64_t dropped() const;
  bool exporter_failed() const { return failed_.load(); }

 private:
  void run();
  template <typename F>
  void stop_on_error(F&& call);
  // The calling thread's new queue for the layer, or null once the layer is
  // removed.
  [[gnu::noinline]] detail::ExportQueue* attach_queue(detail::ThreadState& state);
  // A span not queued for want of room: dropped and counted.
  [[gnu::noinline]] void drop();
  // A queue at its share of `wake_at`: wakes the exporter thread once a
  // look at the counts.
  [[gnu::noinline]] void wake_at_mark(detail::ExportQueue& queue);
  // Wakes the exporter thread (which waits under the lock) without a lost
  // wake-up.
  void wake();
  // Takes every span queued in `queues`, each queue's oldest first, into
  // `taken`; `last` first refuses the spans that close later.
  void take(std::span<detail::ExportQueue* const> queues, std::vector<ClosedSpan*>& taken,
            bool last);
  // Spans queued and not yet taken, in all of `queues` and in the fullest.
  static std::uint64_t queued(std::span<detail::ExportQueue* const> queues);
  static std::uint64_t fullest(std::span<detail::ExportQueue* const> queues);

  // Read by the closing threads for every span, written seldom.
  alignas(64) const std::uint64_t id_;
  std::atomic<bool> recording_{true};
  std::atomic<bool> failed_{false};
  // Set as the last take begins: a span closing later is not queued.
  std::atomic<bool> shut_{false};
  // Whether the exporter thread's fence before it sleeps covers the
  // closing threads (`detail::asymmetric_fences`).
  const bool asymmetric_;
  // A queue's share of `wake_at`: the queued spans from which its thread
  // wakes the exporter thread.
  std::atomic<std::uint64_t> mark_{1};
  // The categories the exporter writes (none: all), copied: a span may still
  // close after the exporter is gone.
  std::unique_ptr<const CategorySet> categories_;

  std::unique_ptr<SpanExporter> exporter_;
  ExportSettings settings_;
  std::uint64_t wake_at_ = 0;
  std::atomic<std::uint64_t> dropped_{0};

  // Set while the exporter thread sleeps for want of spans: the next close
  // wakes it. On a line of its own: every close reads it.
  alignas(64) std::atomic<bool> sleeping_{false};
  // Set once a closing thread found its queue at its mark and woke the
  // exporter thread, cleared each time that thread looks at the counts: one
  // wake a look.
  std::atomic<bool> woken_{false};

  mutable npu_utils::Mutex mutex_;
  std::condition_variable ready_;
  bool closed_ GUARDED_BY(mutex_) = false;
  // A forked child's copy (`set_aside_after_fork`).
  bool forked_ = false;
  // Every closing thread's queue for the layer, each closing thread's (or
  // the thread's that took its pool over) in the order its spans closed.
  // Each export layer that sees a span queues a copy of its own.
  std::vector<detail::ExportQueue*> queues_ GUARDED_BY(mutex_);
  std::once_flag shutdown_once_;
  std::thread thread_;
};

// A span-export layer over `exporter` (one generic constructor for every
// exporter kind).
std::shared_ptr<SwitchableExporterLayer> telemetry_layer(std::unique_ptr<SpanExporter> exporter,
                                                         ExportSettings settings = {});

namespace detail {
// Queues the closing `span`'s copy an export layer left for the end of its
// close, if any; true when the copy took over the thread's hold of the
// node (which the thread then neither lets go nor touches).
inline bool queue_pending_close(ThreadState& state, const SpanNode& span);
}  // namespace detail

// True when the current dispatcher holds a span-export layer (a profiler
// output is installed). A device opening consults it.
bool profiler_enabled();

}  // namespace oskavel_telemetry
