// The span-export layer: when a span it sees closes, copies what the span's
// record needs into a compact closed span on the closing thread and queues
// that for the layer's exporter thread, which makes the records (fields plus
// "thread.name" and "thread.id", times and ids) and hands batches to the
// exporter (every short interval, sooner when the queue fills). The queue is
// bounded: overflow drops spans and counts them. A recording switch pauses and
// resumes the layer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "oskavel-telemetry/src/exporter/closed_span.h"
#include "oskavel-telemetry/src/exporter/exporter.h"
#include "oskavel-telemetry/src/layer.h"

namespace oskavel_telemetry {

struct ExportSettings {
  // Spans waiting for the exporter thread; more are dropped.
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
  // (once a wait; 0: half the queue's capacity).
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
  // The same in line (span_close.h), where the collector closes a span.
  inline void close_span(SpanNode& span, detail::ThreadState& state);
  const void* downcast(TypeKey key) const override {
    return key == type_key<SwitchableExporterLayer>() ? this : nullptr;
  }
  std::atomic<bool>* recording_switch() override { return &recording_; }
  // Acts on closes only.
  unsigned wanted_calls() const override { return 0; }
  // Stops taking spans, drains the queue into the exporter, shuts it down and
  // joins the thread, then releases the exporter (its file closes); logs a
  // warning when spans were dropped. Idempotent.
  void on_remove() override { shut_down(); }
  // The same, for a layer used as a fixed layer of a collector.
  void shut_down();

  std::uint64_t dropped() const;
  bool exporter_failed() const { return failed_.load(); }

 private:
  void run();
  template <typename F>
  void stop_on_error(F&& call);
  // A span taken for the queue that is not queued: the queue is `full`
  // (the span is dropped and counted) or closed for good.
  [[gnu::noinline]] void not_queued(ClosedSpan* closed, detail::ThreadState& state, bool full);

  std::unique_ptr<SpanExporter> exporter_;
  ExportSettings settings_;
  std::atomic<bool> recording_{true};
  std::atomic<bool> failed_{false};

  // Wakes the exporter thread (which waits under the lock) without a lost
  // wake-up.
  void wake();
  // Takes every queued span, oldest first, into `taken`; `last` closes the
  // queue for good.
  void take(std::vector<ClosedSpan*>& taken, bool last);
  // Spans queued and not yet taken.
  std::uint64_t queued() const;

  // The categories the exporter writes (none: all), copied: a span may still
  // close after the exporter is gone.
  std::unique_ptr<const CategorySet> categories_;

  // Closed spans for the exporter thread, in the order they were queued: a
  // ring of pointers whose slots the closing threads claim with one locked
  // step and no lock, and the exporter thread reads in turn. It walks an
  // array whose lines, and those of the spans it names, it asks for far
  // ahead, where a chain linked through the spans waited for each span's
  // line before it knew the next. Each export layer that sees a span queues
  // a copy of its own.
  struct alignas(64) Queue {
    // The slots claimed so far, with `kShut` once the exporter thread has
    // taken the last.
    std::atomic<std::uint64_t> claimed{0};
  } queue_;
  static constexpr std::uint64_t kShut = std::uint64_t{1} << 63;
  // The slots taken by the exporter thread: those before are free again.
  // On a line of its own: every close reads it, the exporter thread writes it
  // once a take.
  alignas(64) std::atomic<std::uint64_t> taken_{0};
  // Set while the exporter thread sleeps for want of spans: the next close
  // wakes it.
  std::atomic<bool> sleeping_{false};
  // Set once a closing thread found `wake_at_` spans queued and woke the
  // exporter thread, cleared each time that thread looks at the count: one
  // wake a look.
  std::atomic<bool> woken_{false};
  // Read by the closing threads alone. Slot i of the ring is
  // `slots_[i & mask_]` (null: not written yet, or taken).
  alignas(64) ClosedSpan** slots_ = nullptr;
  std::uint64_t mask_ = 0;
  std::uint64_t wake_at_ = 0;
  std::atomic<std::uint64_t> dropped_{0};

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  bool closed_ = false;
  std::once_flag shutdown_once_;
  std::thread thread_;
};

// A span-export layer over `exporter` (one generic constructor for every
// exporter kind).
std::shared_ptr<SwitchableExporterLayer> telemetry_layer(std::unique_ptr<SpanExporter> exporter,
                                                         ExportSettings settings = {});

// True when the current dispatcher holds a span-export layer (a profiler
// output is installed). A device opening consults it.
bool profiler_enabled();

}  // namespace oskavel_telemetry
