// The span-export layer: when a span it sees closes, copies what the span's
// record needs into a compact closed span on the closing thread and queues
// that for the layer's exporter thread, which makes the records (fields plus
// "thread.name" and "thread.id", times and ids) and hands batches to the
// exporter (woken by a full batch, else after a short interval). The queue is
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
  // Spans handed to the exporter per call, at most, and the queued spans
  // that make a full batch.
  std::size_t max_batch = 512;
  // The exporter thread takes the queued spans when a batch is full or this
  // long after the first of them: a span's close wakes no thread.
  std::chrono::milliseconds flush_interval{10};
  // The taken spans go to the exporter in calls of at most this many, and
  // between two calls the exporter thread lets the threads waiting for its
  // core run first: a thread it took the core from waits out one call's
  // export, not a whole batch's.
  std::size_t piece = 64;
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

  // The categories the exporter writes (none: all), copied: a span may still
  // close after the exporter is gone.
  std::unique_ptr<const CategorySet> categories_;

  // Closed spans for the exporter thread: the closing thread takes no lock.
  // A stack linked through the spans (newest first) that the exporter thread
  // takes whole; `kClosed` once it has taken the last. Each export layer
  // that sees a span queues a copy of its own.
  struct alignas(64) Queue {
    std::atomic<ClosedSpan*> newest{nullptr};
    // Spans queued and not yet taken, for the bound and the full batch.
    std::atomic<std::size_t> count{0};
  } queue_;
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
